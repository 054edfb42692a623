// Reading the URL of a port on the network.
#include "devices/network/network_url.h"

#include <gtest/gtest.h>

namespace varn {
namespace {

// The host comes out without the brackets of an IPv6 address, a zone such as %eth0 stays part of
// it, and the port stays text but loses its leading zeros: 065535 is read as 65535.
TEST(NetworkUrlTest, ReadsBothKindsAndEveryFormOfHost) {
  using Kind = NetworkUrl::Kind;
  struct Case {
    const char* text;
    NetworkUrl url;
  };
  const Case cases[] = {
      {"rfc2217://127.0.0.1:2000", {Kind::kRfc2217, "127.0.0.1", "2000"}},
      {"socket://sign-server.hall.example:4001", {Kind::kRaw, "sign-server.hall.example", "4001"}},
      {"rfc2217://[::1]:7000", {Kind::kRfc2217, "::1", "7000"}},
      {"socket://[fe80::1%eth0]:1", {Kind::kRaw, "fe80::1%eth0", "1"}},
      {"rfc2217://localhost:65535", {Kind::kRfc2217, "localhost", "65535"}},
      // The port's value counts, not the length of its field.
      {"rfc2217://h:065535", {Kind::kRfc2217, "h", "65535"}},
      {"rfc2217://h:00001", {Kind::kRfc2217, "h", "1"}},
      // Schemes are case-insensitive.
      {"RFC2217://h:2000", {Kind::kRfc2217, "h", "2000"}},
      {"Socket://h:2000", {Kind::kRaw, "h", "2000"}},
  };
  for (const Case& c : cases) {
    // Made afresh for each row, so that a field the reader did not set shows as a mismatch and not
    // as the last row's value.
    NetworkUrl url;
    // No value means no error; the parts of the URL come back through the second argument.
    EXPECT_EQ(ReadNetworkUrl(c.text, url), std::nullopt) << c.text;
    EXPECT_EQ(url, c.url) << c.text;
    EXPECT_TRUE(LooksLikeUrl(c.text));
  }
}

TEST(NetworkUrlTest, SaysWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The refused ports stand on both sides of the range 1 to 65535. The one of twenty nines is
  // beyond 64 bits: it must be refused, not wrapped round to a number in the range.
  const Case cases[] = {
      {"telnet://host:23", "a port on the network is rfc2217://HOST:PORT or socket://HOST:PORT"},
      {"rfc2217://host", "the host must be followed by :PORT"},
      {"rfc2217://:2000", "the host is missing"},
      {"rfc2217://host:0", "the port must be a number from 1 to 65535"},
      {"rfc2217://host:65536", "the port must be a number from 1 to 65535"},
      {"rfc2217://host:0000000000", "the port must be a number from 1 to 65535"},
      {"rfc2217://host:99999999999999999999", "the port must be a number from 1 to 65535"},
      {"rfc2217://host:+80", "the port must be a number from 1 to 65535"},
      {"rfc2217://host:20a0", "the port must be a number from 1 to 65535"},
      {"rfc2217://host:", "the port must be a number from 1 to 65535"},
      {"rfc2217://host:2000/", "the port must be a number from 1 to 65535"},
      {"socket://::1:2000", "an IPv6 address goes in brackets: [::1]:PORT"},
      {"socket://[::1:2000", "the IPv6 address has no closing ]"},
      {"socket://[::g]:2000", "[::g] is not an IPv6 address"},
      {"socket://[::1]2000", "the address must be followed by :PORT"},
      {"socket://ho st:2000",
       "the host must be a name, an IPv4 address or an IPv6 address in brackets"},
  };
  for (const Case& c : cases) {
    // Filled beforehand, so that the check on the host below shows that a refused URL leaves the
    // caller's host as it was.
    NetworkUrl url{NetworkUrl::Kind::kRaw, "kept", "1"};
    EXPECT_EQ(ReadNetworkUrl(c.text, url), c.error) << c.text;
    EXPECT_EQ(url.host, "kept");
  }
}

TEST(NetworkUrlTest, PathsAreNotUrls) {
  for (const char* path : {"/dev/ttyUSB0", "ttyS1", "./a://b", "://x", "/dev/serial/by-id/x"}) {
    EXPECT_FALSE(LooksLikeUrl(path)) << path;
  }
}

}  // namespace
}  // namespace varn
