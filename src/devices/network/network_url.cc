/*
 * Tells a port written as a URL from a path, and splits such a URL into kind, host and service
 * without looking anything up. ReadNetworkUrl matches the scheme, then cuts off the host by its
 * brackets or at its one colon; both ways meet at the check of the port number. It fills a local
 * value and moves it to the caller's only after the last check, so an early return with a message
 * changes nothing.
 */
#include "devices/network/network_url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "devices/core/text_fields.h"

namespace varn {
namespace {

constexpr std::string_view kRfc2217Scheme = "rfc2217://";
constexpr std::string_view kRawScheme = "socket://";

// Whether `text` opens with `scheme`, in any case: schemes are
// case-insensitive.
bool StartsWithScheme(std::string_view text, std::string_view scheme) {
  return text.size() >= scheme.size() &&
         std::equal(scheme.begin(), scheme.end(), text.begin(), [](char a, char b) {
           // The casts matter: std::tolower is undefined for a negative char, which a byte above
           // 127 can be.
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

bool NameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

}  // namespace

bool LooksLikeUrl(std::string_view port) {
  const std::size_t scheme_end = port.find("://");
  // An empty scheme is turned down here, since all_of is true for an empty range: "://x" would
  // pass otherwise.
  if (scheme_end == std::string_view::npos || scheme_end == 0) return false;
  const std::string_view scheme = port.substr(0, scheme_end);
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

std::optional<std::string> ReadNetworkUrl(std::string_view text, NetworkUrl& url) {
  NetworkUrl read;
  std::string_view rest;
  if (StartsWithScheme(text, kRfc2217Scheme)) {
    read.kind = NetworkUrl::Kind::kRfc2217;
    rest = text.substr(kRfc2217Scheme.size());
  } else if (StartsWithScheme(text, kRawScheme)) {
    read.kind = NetworkUrl::Kind::kRaw;
    rest = text.substr(kRawScheme.size());
  } else {
    return "a port on the network is rfc2217://HOST:PORT or socket://HOST:PORT";
  }
  std::string_view port;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return "the IPv6 address has no closing ]";
    const std::string address(rest.substr(1, close - 1));
    in6_addr parsed{};
    // A zone (fe80::1%eth0) is left to the resolver.
    const std::string bare = address.substr(0, address.find('%'));
    if (inet_pton(AF_INET6, bare.c_str(), &parsed) != 1) {
      return "[" + address + "] is not an IPv6 address";
    }
    read.host = address;
    rest = rest.substr(close + 1);
    if (!rest.starts_with(':')) return "the address must be followed by :PORT";
    port = rest.substr(1);
  } else {
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return "the host must be followed by :PORT";
    // With more than one colon the end of the host is ambiguous: "::1:4000" has its first colon at
    // 0 and its last at 3.
    if (rest.rfind(':') != colon) return "an IPv6 address goes in brackets: [::1]:PORT";
    const std::string_view host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.empty()) return "the host is missing";
    if (!std::all_of(host.begin(), host.end(), NameCharacter)) {
      return "the host must be a name, an IPv4 address or an IPv6 address in brackets";
    }
    read.host = std::string(host);
  }
  // Its value counts, not its length: 065535 is 65535.
  const std::optional<unsigned> number = ParseNumber<unsigned>(port);
  if (!number || *number < 1 || *number > 65535) {
    return "the port must be a number from 1 to 65535";
  }
  // Written anew from the number, so that "04000" and "4000" give equal NetworkUrl values.
  read.service = std::to_string(*number);
  url = std::move(read);
  return std::nullopt;
}

}  // namespace varn
