// Telnet commands and COM-PORT-OPTION subnegotiations as bytes, for the
// tests that play or check a server's side of a session.
#ifndef VARN_TESTS_SUPPORT_TELNET_BYTES_H_
#define VARN_TESTS_SUPPORT_TELNET_BYTES_H_

#include <cstdint>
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

}  // namespace varn

#endif  // VARN_TESTS_SUPPORT_TELNET_BYTES_H_
