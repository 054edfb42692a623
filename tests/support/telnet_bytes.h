// Telnet commands and COM-PORT-OPTION subnegotiations as bytes, for the
// tests that play or check a server's side of a session.
#ifndef VARN_TESTS_SUPPORT_TELNET_BYTES_H_
#define VARN_TESTS_SUPPORT_TELNET_BYTES_H_

#include <cstdint>
#include <functional>
#include <string>

#include "devices/network/telnet_session.h"

namespace varn {

// IAC `verb` `option`.
inline std::string Cmd(std::uint8_t verb, std::uint8_t option) {
  return {static_cast<char>(telnet::kIac), static_cast<char>(verb), static_cast<char>(option)};
}

// A COM-PORT-OPTION subnegotiation, its value escaped.
inline std::string Sb(std::uint8_t command, const std::string& value) {
  std::string out = {static_cast<char>(telnet::kIac), static_cast<char>(telnet::kSb),
                     static_cast<char>(telnet::kComPort), static_cast<char>(command)};
  TelnetSession::AppendEscaped(value, out);
  out += {static_cast<char>(telnet::kIac), static_cast<char>(telnet::kSe)};
  return out;
}

// A server's agreement to every offer the client makes at the start.
inline std::string AgreeToOffers() {
  using namespace telnet;
  return Cmd(kDo, kBinary) + Cmd(kWill, kBinary) + Cmd(kDo, kComPort) + Cmd(kDo, kSuppressGoAhead) +
         Cmd(kWill, kSuppressGoAhead);
}

// Whether `client` (what the client sent so far) holds every setting it
// sends at the start: RTS on comes last.
inline bool HoldsEverySetting(const std::string& client) {
  return client.find(Sb(telnet::kSetControl, "\x0b")) != std::string::npos;
}

// The server's answer to each setting in `client`: the value `answer`
// makes of it, the value asked when there is no `answer`.
inline std::string AnswerSettings(
    const std::string& client,
    const std::function<std::string(std::uint8_t, std::string)>& answer = {}) {
  std::string out;
  // Each setting the client sent: IAC SB 44 command value IAC SE.
  for (std::size_t at = client.find("\xff\xfa\x2c"); at != std::string::npos;
       at = client.find("\xff\xfa\x2c", at + 1)) {
    const std::size_t end = client.find("\xff\xf0", at);
    const auto command = static_cast<std::uint8_t>(client[at + 3]);
    std::string value = client.substr(at + 4, end - at - 4);
    if (answer) value = answer(command, value);
    out += Sb(command + telnet::kAnswer, value);
  }
  return out;
}

}  // namespace varn

#endif  // VARN_TESTS_SUPPORT_TELNET_BYTES_H_
