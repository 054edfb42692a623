// Feeds the telnet session what a hostile server might send, in
// fuzzer-chosen pieces, beside a second session fed the same bytes at once,
// and checks that the pieces change nothing, that every reply is a whole
// telnet command, that no option but binary, go-ahead suppression and port
// control is ever agreed to, that the replies stay in proportion to the
// input, and that a session refused or ready stays so.
//
// Input: the first byte picks the line settings; then pieces, each a byte
// n and the next (n & 3F) + 1 bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "devices/network/telnet_session.h"
#include "require.h"

namespace varn {
namespace {

using namespace telnet;

constexpr ComPortSettings kLines[4] = {
    {9600, 8, Parity::kNone, 1},
    {255, 7, Parity::kEven, 2},
    {0xFFFFFFFF, 5, Parity::kMark, 1},
    {115200, 6, Parity::kSpace, 2},
};

// Checks that `replies` is a run of whole commands: IAC and a verb with an
// option, or a port-control subnegotiation closed by IAC SE.
void CheckReplies(std::string_view replies) {
  std::size_t at = 0;
  auto next = [&]() -> std::uint8_t {
    Require(at < replies.size(), "a reply is cut short");
    return static_cast<std::uint8_t>(replies[at++]);
  };
  while (at < replies.size()) {
    Require(next() == kIac, "a reply does not begin with IAC");
    const std::uint8_t verb = next();
    if (verb == kSb) {
      Require(next() == kComPort, "a subnegotiation of another option");
      for (;;) {
        if (next() != kIac) continue;
        const std::uint8_t after = next();
        if (after == kSe) break;
        Require(after == kIac, "a lone IAC inside a subnegotiation");
      }
      continue;
    }
    Require(verb >= kWill, "a reply that is no negotiation");
    const std::uint8_t option = next();
    if (verb == kWill) {
      Require(option == kBinary || option == kSuppressGoAhead || option == kComPort,
              "agrees to an option of its own it does not know");
    }
    if (verb == kDo) {
      Require(option == kBinary || option == kSuppressGoAhead,
              "asks the server for an option it does not know");
    }
  }
}

}  // namespace
}  // namespace varn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varn;
  if (size == 0) return 0;
  const ComPortSettings& line = kLines[data[0] & 3];
  TelnetSession pieces(line);
  std::string replies = pieces.TakeReplies();
  CheckReplies(replies);
  std::string input;
  std::size_t at = 1;
  while (at < size) {
    const std::size_t wanted = (data[at] & 0x3f) + 1;
    ++at;
    const std::size_t length = std::min(wanted, size - at);
    const std::string_view piece(reinterpret_cast<const char*>(data) + at, length);
    at += length;
    const TelnetSession::State before = pieces.state();
    pieces.Take(piece);
    input.append(piece);
    const std::string more = pieces.TakeReplies();
    CheckReplies(more);
    replies += more;
    Require(before != TelnetSession::State::kRefused ||
                pieces.state() == TelnetSession::State::kRefused,
            "a refused session takes up again");
    Require(before != TelnetSession::State::kReady ||
                pieces.state() != TelnetSession::State::kNegotiating,
            "a ready session negotiates again");
  }
  Require((pieces.state() == TelnetSession::State::kRefused) == !pieces.refusal().empty(),
          "a refusal without a reason, or a reason without a refusal");
  Require(pieces.state() != TelnetSession::State::kReady || pieces.Awaited().empty(),
          "ready while waiting for an answer");
  // Three bytes of reply for each command of three, and the settings once.
  Require(replies.size() <= input.size() + 200, "the replies outgrow the input");

  TelnetSession whole(line);
  whole.Take(input);
  Require(whole.state() == pieces.state(), "the pieces change the outcome");
  Require(whole.TakeReplies() == replies, "the pieces change the replies");
  Require(whole.suspended() == pieces.suspended(), "the pieces change the flow state");

  // The device's bytes handed out are exactly those the session throws
  // away when not asked for them, and change nothing else.
  TelnetSession reading(line);
  std::string device_bytes;
  reading.Take(input, &device_bytes);
  Require(device_bytes.size() == whole.data_dropped(),
          "the bytes handed out are not those dropped");
  Require(device_bytes.size() <= input.size(), "more bytes handed out than came");
  Require(reading.state() == whole.state() && reading.TakeReplies() == replies,
          "reading the device's bytes changes the session");
  return 0;
}
