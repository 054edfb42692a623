#include "devices/network/telnet_session.h"

#include <string>

namespace varn {
namespace {

using namespace telnet;

// The index of an option the session takes part in, or -1.
int IndexOf(std::uint8_t option) {
  switch (option) {
    case kBinary:
      return 0;
    case kSuppressGoAhead:
      return 1;
    case kComPort:
      return 2;
    default:
      return -1;
  }
}

// A command's value of one byte.
std::string OneByte(std::uint8_t value) { return std::string(1, static_cast<char>(value)); }

// The answers the session waits for, in the order it asks.
constexpr const char* kSettingNames[5] = {"SET-BAUDRATE", "SET-DATASIZE", "SET-PARITY",
                                          "SET-STOPSIZE", "SET-CONTROL"};

}  // namespace

TelnetSession::TelnetSession(const ComPortSettings& line) : line_(line) {
  for (std::uint8_t option : {kBinary, kSuppressGoAhead, kComPort}) {
    Send(kWill, option);
    Side(option, true).asked = true;
  }
  for (std::uint8_t option : {kBinary, kSuppressGoAhead}) {
    Send(kDo, option);
    Side(option, false).asked = true;
  }
}

void TelnetSession::DropData(std::uint8_t byte) {
  if (data_dropped_ < kDataKept) first_data_.push_back(static_cast<char>(byte));
  ++data_dropped_;
}

void TelnetSession::Take(std::string_view bytes, std::string* data) {
  const auto device_byte = [&](std::uint8_t b) {
    if (data) {
      data->push_back(static_cast<char>(b));
    } else {
      DropData(b);
    }
  };
  for (std::size_t i = 0; i < bytes.size() && state_ != State::kRefused; ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    switch (parse_) {
      case Parse::kData:
        if (b == kIac) {
          parse_ = Parse::kIac;
        } else {
          device_byte(b);
        }
        break;
      case Parse::kIac:
        if (b == kIac) {
          device_byte(b);
          parse_ = Parse::kData;
        } else if (b >= kWill) {
          verb_ = b;
          parse_ = Parse::kVerb;
        } else if (b == kSb) {
          sb_.clear();
          sb_oversize_ = false;
          parse_ = Parse::kSb;
        } else {
          parse_ = Parse::kData;  // NOP, GA, a stray SE and the like say nothing to a sender
        }
        break;
      case Parse::kVerb:
        parse_ = Parse::kData;
        Command(verb_, b);
        CheckReady();
        break;
      case Parse::kSb:
        if (b == kIac) {
          parse_ = Parse::kSbIac;
        } else {
          KeepInSubnegotiation(b);
        }
        break;
      case Parse::kSbIac:
        if (b == kIac) {
          parse_ = Parse::kSb;
          KeepInSubnegotiation(b);
        } else if (b == kSe) {
          parse_ = Parse::kData;
          if (!sb_oversize_) Subnegotiation();
          CheckReady();
        } else {
          // A subnegotiation broken off by another command: dropped, and the
          // command read as one.
          parse_ = Parse::kIac;
          --i;
        }
        break;
    }
  }
}

void TelnetSession::KeepInSubnegotiation(std::uint8_t byte) {
  if (sb_.size() < kMaxSubnegotiation) {
    sb_.push_back(static_cast<char>(byte));
  } else {
    sb_oversize_ = true;
  }
}

std::string TelnetSession::TakeReplies() {
  std::string out;
  out.swap(replies_);
  return out;
}

void TelnetSession::AppendEscaped(std::string_view data, std::string& out) {
  for (char c : data) {
    out.push_back(c);
    if (static_cast<std::uint8_t>(c) == kIac) out.push_back(c);
  }
}

std::string TelnetSession::LinesDown() {
  std::string out;
  AppendComPort(kSetControl, OneByte(kDtrOff), out);
  AppendComPort(kSetControl, OneByte(kRtsOff), out);
  return out;
}

std::string TelnetSession::Awaited() const {
  std::string awaited;
  auto add = [&](const char* what) {
    if (!awaited.empty()) awaited += ", ";
    awaited += what;
  };
  if (!ours_[0].enabled) add("binary mode to the server");
  if (!theirs_[0].enabled) add("binary mode from the server");
  if (!ours_[2].enabled) add("port control (COM-PORT-OPTION)");
  for (int i = 0; i < 5; ++i) {
    if (awaited_[i]) add(kSettingNames[i]);
  }
  return awaited;
}

void TelnetSession::Command(std::uint8_t verb, std::uint8_t option) {
  const bool ours = verb == kDo || verb == kDont;
  const bool agree = verb == kDo || verb == kWill;
  if (!Wanted(option, ours)) {
    // Refused; a refusal needs no answer.
    if (agree) Send(ours ? kWont : kDont, option);
    return;
  }
  OptionState& side = Side(option, ours);
  const bool was = side.enabled;
  const bool asked = side.asked;
  side.asked = false;
  side.enabled = agree;
  // An answer to our own request is not answered again; a change the
  // server asks for is.
  if (was != agree && !asked) Send(ours ? (agree ? kWill : kWont) : (agree ? kDo : kDont), option);
  if (agree) {
    if (option == kComPort && !settings_sent_) SendSettings();
    return;
  }
  if (option == kBinary) {
    Refuse(ours ? "the server refuses binary mode (a CR would reach the device as CR NUL)"
                : "the server refuses to send in binary mode");
  } else if (option == kComPort) {
    Refuse(
        "the server does not take port control (RFC 2217 COM-PORT-OPTION); "
        "for a raw TCP port use socket://");
  }
}

void TelnetSession::Subnegotiation() {
  if (sb_.size() < 2 || static_cast<std::uint8_t>(sb_[0]) != kComPort) return;
  const auto command = static_cast<std::uint8_t>(sb_[1]);
  if (command < kAnswer) return;  // the server's requests of a client: none is taken
  Answer(command - kAnswer, std::string_view(sb_).substr(2));
}

void TelnetSession::Answer(std::uint8_t command, std::string_view value) {
  auto byte = [&] { return static_cast<std::uint8_t>(value[0]); };
  // Whether this is the awaited answer `index` (of kSettingNames), of
  // `size` bytes; it is then awaited no more.
  auto first_answer = [&](int index, std::size_t size) {
    if (value.size() != size || !awaited_[index]) return false;
    awaited_[index] = false;
    return true;
  };
  switch (command) {
    case kSetBaudRate: {
      if (!first_answer(0, 4)) return;
      std::uint32_t baud = 0;
      for (char c : value) baud = baud << 8 | static_cast<std::uint8_t>(c);
      if (baud != line_.baud) {
        Refuse("the server does not take " + std::to_string(line_.baud) + " baud (it answered " +
               std::to_string(baud) + ")");
      }
      return;
    }
    case kSetDataSize:
      if (!first_answer(1, 1)) return;
      if (byte() != line_.data_bits) {
        Refuse("the server does not take " + std::to_string(line_.data_bits) + " data bits");
      }
      return;
    case kSetParity:
      if (!first_answer(2, 1)) return;
      if (byte() != static_cast<std::uint8_t>(line_.parity)) {
        Refuse("the server does not take " + std::string(NameOf(line_.parity).word) + " parity");
      }
      return;
    case kSetStopSize:
      if (!first_answer(3, 1)) return;
      if (byte() != line_.stop_bits) {
        Refuse("the server does not take " + std::to_string(line_.stop_bits) + " stop bits");
      }
      return;
    case kSetControl:
      if (value.size() != 1) return;
      if (byte() <= 3 && byte() >= 1 && first_answer(4, 1)) {
        if (byte() != kNoFlowControl) Refuse("the server does not take no flow control");
      } else if (state_ == State::kNegotiating && byte() == kDtrOff) {
        Refuse("the server does not raise DTR");
      } else if (state_ == State::kNegotiating && byte() == kRtsOff) {
        Refuse("the server does not raise RTS");
      }
      return;
    case kFlowControlSuspend:
      suspended_ = true;
      return;
    case kFlowControlResume:
      suspended_ = false;
      return;
    default:
      return;  // signature, line and modem state, masks, purges: nothing a sender needs
  }
}

void TelnetSession::SendSettings() {
  settings_sent_ = true;
  std::string baud(4, '\0');
  for (int i = 0; i < 4; ++i) baud[i] = static_cast<char>(line_.baud >> (24 - 8 * i) & 0xFF);
  SendComPort(kSetBaudRate, baud);
  SendComPort(kSetDataSize, OneByte(line_.data_bits));
  SendComPort(kSetParity, OneByte(static_cast<std::uint8_t>(line_.parity)));
  SendComPort(kSetStopSize, OneByte(line_.stop_bits));
  SendComPort(kSetControl, OneByte(kNoFlowControl));
  // Many servers do not answer these on a port without modem lines.
  SendComPort(kSetControl, OneByte(kDtrOn));
  SendComPort(kSetControl, OneByte(kRtsOn));
  for (bool& awaited : awaited_) awaited = true;
}

void TelnetSession::Send(std::uint8_t verb, std::uint8_t option) {
  replies_ += static_cast<char>(kIac);
  replies_ += static_cast<char>(verb);
  replies_ += static_cast<char>(option);
}

void TelnetSession::SendComPort(std::uint8_t command, std::string_view value) {
  AppendComPort(command, value, replies_);
}

void TelnetSession::AppendComPort(std::uint8_t command, std::string_view value, std::string& out) {
  out += static_cast<char>(kIac);
  out += static_cast<char>(kSb);
  out += static_cast<char>(kComPort);
  out += static_cast<char>(command);
  AppendEscaped(value, out);
  out += static_cast<char>(kIac);
  out += static_cast<char>(kSe);
}

void TelnetSession::Refuse(std::string why) {
  if (state_ == State::kRefused) return;
  state_ = State::kRefused;
  refusal_ = std::move(why);
}

void TelnetSession::CheckReady() {
  if (state_ != State::kNegotiating) return;
  if (!ours_[0].enabled || !theirs_[0].enabled || !ours_[2].enabled || !settings_sent_) return;
  for (bool awaited : awaited_) {
    if (awaited) return;
  }
  state_ = State::kReady;
}

bool TelnetSession::Wanted(std::uint8_t option, bool ours) {
  const int index = IndexOf(option);
  return index >= 0 && (ours || option != kComPort);
}

TelnetSession::OptionState& TelnetSession::Side(std::uint8_t option, bool ours) {
  const int index = IndexOf(option);
  if (index < 0) return unused_;
  return ours ? ours_[index] : theirs_[index];
}

}  // namespace varn
