// Reads what a user might give --port as a URL of a port on the network,
// and checks that a URL taken names a host and a port from 1 to 65535 in
// digits without leading zeros, that the text is taken exactly when the
// reader says nothing is wrong, that what is wrong leaves the URL as it
// was, and that the URL written back from what was read reads the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "devices/core/text_fields.h"
#include "devices/network/network_url.h"
#include "require.h"

namespace varn {
namespace {

void Check(std::string_view text) {
  const NetworkUrl kept{NetworkUrl::Kind::kRaw, "kept", "1"};
  NetworkUrl url = kept;
  const std::optional<std::string> wrong = ReadNetworkUrl(text, url);
  if (wrong) {
    Require(!wrong->empty(), "what is wrong is said in words");
    Require(url == kept, "a URL refused changed the one kept");
    return;
  }
  Require(LooksLikeUrl(text), "a URL taken does not look like one");
  Require(!url.host.empty(), "a URL taken has no host");
  const std::optional<unsigned> port = ParseNumber<unsigned>(url.service);
  Require(port && *port >= 1 && *port <= 65535, "the port is not from 1 to 65535");
  Require(std::to_string(*port) == url.service, "the port is not in plain digits");
  const bool v6 = url.host.find(':') != std::string::npos;
  const std::string again = std::string(url.kind == NetworkUrl::Kind::kRaw ? "socket" : "rfc2217") +
                            "://" + (v6 ? "[" + url.host + "]" : url.host) + ":" + url.service;
  NetworkUrl reread;
  Require(!ReadNetworkUrl(again, reread), "the URL written back is refused");
  Require(reread == url, "the URL written back reads otherwise");
}

}  // namespace
}  // namespace varn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn::Check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
