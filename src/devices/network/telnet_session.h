// The client side of a telnet connection to a serial device server that
// takes RFC 2217 port control (COM-PORT-OPTION, 44). Pure: bytes from the
// server go in through Take, the bytes to send come out of TakeReplies;
// the connection does the I/O and keeps the time.
//
// The session offers BINARY both ways (without it a lone CR reaches the
// device as CR NUL), SUPPRESS-GO-AHEAD and COM-PORT-OPTION; once the server
// agrees to COM-PORT-OPTION it sends the line settings, no flow control,
// DTR on and RTS on, and checks each answer (the command + 100) against
// what it asked: the same bytes. Both tables (the options and the
// settings) say what the session waits for and why it gives up. Everything the server sends is
// untrusted: other options are refused, a subnegotiation longer than kMaxSubnegotiation is dropped
// whole, answers of the wrong length count for nothing, and the device's
// own bytes are handed out unescaped to a caller that reads them, else
// thrown away.
#ifndef VARN_DEVICES_NETWORK_TELNET_SESSION_H_
#define VARN_DEVICES_NETWORK_TELNET_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "devices/core/parity.h"

namespace varn {

namespace telnet {
inline constexpr std::uint8_t kSe = 240;
inline constexpr std::uint8_t kNop = 241;
inline constexpr std::uint8_t kGoAhead = 249;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kIac = 255;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPort = 44;

// COM-PORT-OPTION commands, client to server; the server's answer to each
// is the same command + kAnswer.
inline constexpr std::uint8_t kSetBaudRate = 1;
inline constexpr std::uint8_t kSetDataSize = 2;
inline constexpr std::uint8_t kSetParity = 3;
inline constexpr std::uint8_t kSetStopSize = 4;
inline constexpr std::uint8_t kSetControl = 5;
inline constexpr std::uint8_t kFlowControlSuspend = 8;
inline constexpr std::uint8_t kFlowControlResume = 9;
inline constexpr std::uint8_t kAnswer = 100;

// SET-CONTROL values.
inline constexpr std::uint8_t kNoFlowControl = 1;
inline constexpr std::uint8_t kDtrOn = 8;
inline constexpr std::uint8_t kDtrOff = 9;
inline constexpr std::uint8_t kRtsOn = 11;
inline constexpr std::uint8_t kRtsOff = 12;
}  // namespace telnet

// The line settings as COM-PORT-OPTION writes them.
struct ComPortSettings {
  std::uint32_t baud = 9600;
  std::uint8_t data_bits = 8;  // 5 to 8
  Parity parity = Parity::kNone;
  std::uint8_t stop_bits = 1;  // 1 or 2
};

class TelnetSession {
 public:
  enum class State {
    kNegotiating,  // not every answer is in yet
    kReady,        // binary both ways, port control taken, every setting taken
    kRefused,      // refusal() says why; nothing more is to be sent
  };

  // The longest subnegotiation kept; a longer one is dropped whole.
  static constexpr std::size_t kMaxSubnegotiation = 64;

  // Queues the opening offers.
  explicit TelnetSession(const ComPortSettings& line);

  // Takes bytes the server sent, in pieces of any size; the device's own
  // bytes among them are appended to `data` when given.
  void Take(std::string_view bytes, std::string* data = nullptr);
  // The bytes to send to the server since the last call, in order.
  std::string TakeReplies();

  // Appends `data` to `out` as telnet sends it: every 255 doubled.
  static void AppendEscaped(std::string_view data, std::string& out);
  // The commands that drop DTR and RTS at the end.
  static std::string LinesDown();

  State state() const { return state_; }
  // Why the session was refused, in words ("the server refuses binary
  // mode"); empty while it was not.
  const std::string& refusal() const { return refusal_; }
  // What the session still waits for, in words ("binary mode from the
  // server, SET-BAUDRATE"), for the report of a server that went silent.
  std::string Awaited() const;
  // The server asked for a pause (FLOWCONTROL-SUSPEND) and has not yet
  // asked to go on (FLOWCONTROL-RESUME).
  bool suspended() const { return suspended_; }
  // The device's own bytes, thrown away (Take without `data`); the first kDataKept of them kept,
  // as they may be the server's own words ("Port already in use") before
  // it closes.
  static constexpr std::size_t kDataKept = 80;
  std::size_t data_dropped() const { return data_dropped_; }
  const std::string& first_data() const { return first_data_; }

 private:
  enum class Parse { kData, kIac, kVerb, kSb, kSbIac };
  // The options the session takes part in, a slot for each side of one:
  // ours (WILL from us, answered by DO/DONT) or the server's (DO from us,
  // answered by WILL/WONT). What each needs is kOptionRules in the .cc.
  enum OptionSlot { kBinaryOut, kBinaryIn, kGoAheadOut, kGoAheadIn, kPortControl, kOptionSlots };
  struct OptionState {
    bool enabled = false;
    bool asked = false;  // our request is out, unanswered
  };
  // A COM-PORT-OPTION setting, in the order sent, and what its answer
  // (the command + kAnswer) must be: the same bytes.
  struct Setting {
    std::uint8_t command;
    std::string value;  // the bytes sent
    // A one-byte answer with a value in this range is this setting's
    // (SET-CONTROL carries several).
    std::uint8_t first = 0, last = 255;
    // In words while it must still be answered before the session is
    // ready; null for one many servers do not answer (DTR and RTS on a port
    // without modem lines), whose every answer is checked while negotiating.
    const char* name = nullptr;
    std::string refusal;   // why the session cannot go on when the answer differs
    bool pending = false;  // sent, not answered yet
  };
  static constexpr std::size_t kSettings = 7;

  void Command(std::uint8_t verb, std::uint8_t option);
  // Keeps a byte of the subnegotiation being read, up to kMaxSubnegotiation.
  void KeepInSubnegotiation(std::uint8_t byte);
  void Subnegotiation();
  void Answer(std::uint8_t command, std::string_view value);
  void SendSettings();
  void Send(std::uint8_t verb, std::uint8_t option);
  static void AppendComPort(std::uint8_t command, std::string_view value, std::string& out);
  void Refuse(std::string why);
  void CheckReady();
  void DropData(std::uint8_t byte);

  State state_ = State::kNegotiating;
  std::string refusal_;
  std::string replies_;
  Parse parse_ = Parse::kData;
  std::uint8_t verb_ = 0;
  std::string sb_;
  bool sb_oversize_ = false;
  OptionState options_[kOptionSlots];
  Setting settings_[kSettings];
  bool settings_sent_ = false;
  bool suspended_ = false;
  std::size_t data_dropped_ = 0;
  std::string first_data_;
};

}  // namespace varn

#endif  // VARN_DEVICES_NETWORK_TELNET_SESSION_H_
