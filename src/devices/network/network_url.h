// The name of a port on the network, as the user gives it to --port:
// rfc2217://HOST:PORT (telnet with RFC 2217 port control) or
// socket://HOST:PORT (the bytes as they are). HOST is a name, an IPv4
// address or an IPv6 address in brackets; the scheme is read in any case.
#ifndef VARN_DEVICES_NETWORK_NETWORK_URL_H_
#define VARN_DEVICES_NETWORK_NETWORK_URL_H_

#include <optional>
#include <string>
#include <string_view>

namespace varn {

struct NetworkUrl {
  enum class Kind { kRfc2217, kRaw };
  Kind kind = Kind::kRfc2217;
  std::string host;     // without the brackets of an IPv6 address
  std::string service;  // the TCP port, 1 to 65535, in digits without leading zeros
  bool operator==(const NetworkUrl&) const = default;
};

// Whether `port` is written as a URL (a scheme and "://" before any "/"),
// so that it is read as one and never taken for a path.
bool LooksLikeUrl(std::string_view port);

// Reads `text` into `url`. Returns what is wrong ("the port must be a
// number from 1 to 65535"), leaving `url` as it was; or nothing.
std::optional<std::string> ReadNetworkUrl(std::string_view text, NetworkUrl& url);

}  // namespace varn

#endif  // VARN_DEVICES_NETWORK_NETWORK_URL_H_
