/*
 * Runs the client's half of the negotiation as a state machine over bytes. The constructor queues
 * the option offers; Take parses the server's bytes one by one and passes finished commands to
 * Command and finished subnegotiations through Subnegotiation to Answer. Replies gather in
 * replies_ until TakeReplies collects them, so the caller must send what it returns for the
 * negotiation to move on. Consent to port control triggers SendSettings, and CheckReady declares
 * the session ready once Awaited has nothing left to list. Refuse is final: Take reads no further
 * after it.
 */
#include "devices/network/telnet_session.h"

#include <iterator>
#include <string>

namespace varn {
namespace {

using namespace telnet;

// What each option slot is (in the order of TelnetSession's OptionSlot),
// and what the session needs of it.
struct OptionRule {
  std::uint8_t option;
  bool ours;
  // In words while awaited, and why the session cannot go on when the
  // server declines; null for an option it can do without.
  const char* awaited;
  const char* refusal;
};
// Indexed by OptionSlot, so the rows must keep the enum's order. An option can have two rows, one
// for each side, which is why a search must match both `option` and `ours`.
constexpr OptionRule kOptionRules[] = {
    {kBinary, true, "binary mode to the server",
     "the server refuses binary mode (a CR would reach the device as CR NUL)"},
    {kBinary, false, "binary mode from the server", "the server refuses to send in binary mode"},
    {kSuppressGoAhead, true, nullptr, nullptr},
    {kSuppressGoAhead, false, nullptr, nullptr},
    {kComPort, true, "port control (COM-PORT-OPTION)",
     "the server does not take port control (RFC 2217 COM-PORT-OPTION); "
     "for a raw TCP port use socket://"},
};

// A command's value of one byte.
std::string OneByte(std::uint8_t value) { return std::string(1, static_cast<char>(value)); }

// Most significant byte first, whatever the machine's own order: 115200 is 0x0001C200 and becomes
// 00 01 C2 00.
std::string BigEndian(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (24 - 8 * i) & 0xFF);
  return bytes;
}

std::uint32_t FromBigEndian(std::string_view bytes) {
  std::uint32_t value = 0;
  for (char c : bytes) value = value << 8 | static_cast<std::uint8_t>(c);
  return value;
}

}  // namespace

// The order here is the order sent. Three settings share SET-CONTROL, and their ranges tell the
// answers apart: a 9 lies in 8 to 9, so it belongs to DTR, and as it differs from the 8 sent it
// refuses the session.
TelnetSession::TelnetSession(const ComPortSettings& line)
    : settings_{
          {kSetBaudRate, BigEndian(line.baud), 0, 255, "SET-BAUDRATE",
           "the server does not take " + std::to_string(line.baud) + " baud"},
          {kSetDataSize, OneByte(line.data_bits), 0, 255, "SET-DATASIZE",
           "the server does not take " + std::to_string(line.data_bits) + " data bits"},
          {kSetParity, OneByte(static_cast<std::uint8_t>(line.parity)), 0, 255, "SET-PARITY",
           "the server does not take " + std::string(NameOf(line.parity).word) + " parity"},
          {kSetStopSize, OneByte(line.stop_bits), 0, 255, "SET-STOPSIZE",
           "the server does not take " + std::to_string(line.stop_bits) + " stop bits"},
          {kSetControl, OneByte(kNoFlowControl), 1, 3, "SET-CONTROL",
           "the server does not take no flow control"},
          {kSetControl, OneByte(kDtrOn), kDtrOn, kDtrOff, nullptr, "the server does not raise DTR"},
          {kSetControl, OneByte(kRtsOn), kRtsOn, kRtsOff, nullptr, "the server does not raise RTS"},
      } {
  // Catches a row added without its slot, or the reverse; it cannot catch rows in the wrong order.
  static_assert(std::size(kOptionRules) == kOptionSlots);
  // Two passes put every WILL ahead of the first DO.
  for (bool ours : {true, false}) {
    for (const OptionRule& rule : kOptionRules) {
      if (rule.ours != ours) continue;
      Send(ours ? kWill : kDo, rule.option);
      // The row's distance from the start of the table is its slot. Marking it asked lets Command
      // take the server's next word on it as an answer, not as a new request.
      options_[&rule - kOptionRules].asked = true;
    }
  }
}

// Counts every byte but keeps only the first kDataKept: after 200 bytes the count is 200 and the
// text 80 long.
void TelnetSession::DropData(std::uint8_t byte) {
  if (data_dropped_ < kDataKept) first_data_.push_back(static_cast<char>(byte));
  ++data_dropped_;
}

// The parser's place is kept in members, so a command cut anywhere between two calls is picked up
// where it stopped.
void TelnetSession::Take(std::string_view bytes, std::string* data) {
  const auto device_byte = [&](std::uint8_t b) {
    if (data) {
      data->push_back(static_cast<char>(b));
    } else {
      DropData(b);
    }
  };
  // A refusal in the middle of `bytes` ends the loop: device data behind it is neither appended
  // nor counted.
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
          // Only 251 to 254 get here, as 255 was taken above. The option is the next byte, perhaps
          // in the next call.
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
          // Steps back so that the loop reads this byte again in state kIac. At index 0 the
          // unsigned `i` wraps round, and the loop's ++i brings it back to 0.
          --i;
        }
        break;
    }
  }
}

// The 65th byte sets the flag instead of being cut off silently, so a shortened value is never
// read as a whole one.
void TelnetSession::KeepInSubnegotiation(std::uint8_t byte) {
  if (sb_.size() < kMaxSubnegotiation) {
    sb_.push_back(static_cast<char>(byte));
  } else {
    sb_oversize_ = true;
  }
}

std::string TelnetSession::TakeReplies() {
  std::string out;
  // The swap leaves replies_ empty, so no reply is handed out twice.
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

// Settings not sent yet are not pending and so not listed; DTR and RTS have no name and never hold
// the session up.
std::string TelnetSession::Awaited() const {
  std::string awaited;
  auto add = [&](const char* what) {
    if (!awaited.empty()) awaited += ", ";
    awaited += what;
  };
  for (int slot = 0; slot < kOptionSlots; ++slot) {
    if (kOptionRules[slot].awaited != nullptr && !options_[slot].enabled) {
      add(kOptionRules[slot].awaited);
    }
  }
  for (const Setting& setting : settings_) {
    if (setting.name != nullptr && setting.pending) add(setting.name);
  }
  return awaited;
}

// DO and DONT speak of our side of an option, WILL and WONT of the server's. A repeat of what
// already holds gets no reply, which keeps the two ends from answering each other forever.
void TelnetSession::Command(std::uint8_t verb, std::uint8_t option) {
  const bool ours = verb == kDo || verb == kDont;
  const bool agree = verb == kDo || verb == kWill;
  int slot = 0;
  while (slot < kOptionSlots &&
         (kOptionRules[slot].option != option || kOptionRules[slot].ours != ours)) {
    ++slot;
  }
  if (slot == kOptionSlots) {
    // Refused; a refusal needs no answer.
    if (agree) Send(ours ? kWont : kDont, option);
    return;
  }
  OptionState& side = options_[slot];
  const bool was = side.enabled;
  const bool asked = side.asked;
  side.asked = false;
  side.enabled = agree;
  // An answer to our own request is not answered again; a change the
  // server asks for is.
  if (was != agree && !asked) Send(ours ? (agree ? kWill : kWont) : (agree ? kDo : kDont), option);
  if (agree) {
    // Sent once only: a later DO for port control does not repeat the settings.
    if (slot == kPortControl && !settings_sent_) SendSettings();
  } else if (kOptionRules[slot].refusal != nullptr) {
    Refuse(kOptionRules[slot].refusal);
  }
}

// sb_ holds the option, the command, then the value: 44, 101, 00 00 25 80 is the answer to
// SET-BAUDRATE (101 - 100 = 1) with the value 9600.
void TelnetSession::Subnegotiation() {
  if (sb_.size() < 2 || static_cast<std::uint8_t>(sb_[0]) != kComPort) return;
  const auto command = static_cast<std::uint8_t>(sb_[1]);
  if (command < kAnswer) return;  // the server's requests of a client: none is taken
  Answer(command - kAnswer, std::string_view(sb_).substr(2));
}

// Each answer settles at most one setting, the first that matches by command, length and, for a
// single byte, range. An answer that matches none is ignored.
void TelnetSession::Answer(std::uint8_t command, std::string_view value) {
  if (command == kFlowControlSuspend || command == kFlowControlResume) {
    suspended_ = command == kFlowControlSuspend;
    return;
  }
  // Signature, line and modem state, masks, purges: nothing a sender needs.
  for (Setting& setting : settings_) {
    const bool its = command == setting.command && value.size() == setting.value.size() &&
                     (value.size() != 1 || (static_cast<std::uint8_t>(value[0]) >= setting.first &&
                                            static_cast<std::uint8_t>(value[0]) <= setting.last));
    // A setting that must be answered takes its first answer; one that
    // need not be, every answer while the session negotiates.
    const bool taken = setting.name != nullptr ? setting.pending : state_ == State::kNegotiating;
    if (!its || !taken) continue;
    setting.pending = false;
    if (value == setting.value) return;
    // Only the baud rate has four bytes, so the number reported is the rate the server chose.
    if (value.size() == 4) {
      Refuse(setting.refusal + " (it answered " + std::to_string(FromBigEndian(value)) + ")");
    } else {
      Refuse(setting.refusal);
    }
    return;
  }
}

void TelnetSession::SendSettings() {
  settings_sent_ = true;
  for (Setting& setting : settings_) {
    AppendComPort(setting.command, setting.value, replies_);
    setting.pending = true;
  }
}

void TelnetSession::Send(std::uint8_t verb, std::uint8_t option) {
  replies_ += static_cast<char>(kIac);
  replies_ += static_cast<char>(verb);
  replies_ += static_cast<char>(option);
}

// Only the value is escaped; the framing bytes must stay single. For 9600 baud it appends 255 250
// 44 1 0 0 37 128 255 240.
void TelnetSession::AppendComPort(std::uint8_t command, std::string_view value, std::string& out) {
  out += static_cast<char>(kIac);
  out += static_cast<char>(kSb);
  out += static_cast<char>(kComPort);
  out += static_cast<char>(command);
  AppendEscaped(value, out);
  out += static_cast<char>(kIac);
  out += static_cast<char>(kSe);
}

// The first reason stands; later ones are dropped. A session that is already ready can still be
// refused.
void TelnetSession::Refuse(std::string why) {
  if (state_ == State::kRefused) return;
  state_ = State::kRefused;
  refusal_ = std::move(why);
}

// Take calls this even after a command that refused the session; the test for kNegotiating keeps
// that refusal in place.
void TelnetSession::CheckReady() {
  if (state_ == State::kNegotiating && settings_sent_ && Awaited().empty()) state_ = State::kReady;
}

}  // namespace varn
