// The addresses of a server, looked up without blocking the program.
//
// An address written as digits (127.0.0.1, [::1]) is read on the spot: no
// resolver, no thread, nothing that can fail for want of one. A name is
// looked up by the C library's resolver on a thread of its own
// (getaddrinfo_a) while the program waits in its one wait, so that keys
// and signals are seen meanwhile.
//
// A lookup that outlives the attempt's deadline cannot always be called
// off, and the resolver may still write to it. It is kept, one for each
// name, and the next attempt for the same name waits on it in place of
// starting another: under --reconnect, against a resolver that never
// answers, no more than one lookup is ever outstanding.
#ifndef VARN_DEVICES_NETWORK_RESOLVER_H_
#define VARN_DEVICES_NETWORK_RESOLVER_H_

#include <netdb.h>

#include <cstdint>
#include <functional>
#include <string>

namespace varn {

struct Resolved {
  addrinfo* list = nullptr;  // freeaddrinfo once used
  int lookup = 0;            // 0, or the resolver's EAI_* (not an errno)
  int error = 0;             // with EAI_SYSTEM: the -errno, when known
  int signal = 0;            // a termination signal cut the lookup short
  bool timed_out = false;
};

// Looks `host` and `service` up (TCP), before `deadline_ns`. `on_keys` is
// called whenever keys came meanwhile; it may end the program.
Resolved Resolve(const std::string& host, const std::string& service, std::int64_t deadline_ns,
                 const std::function<void()>& on_keys);

// Lookups kept from an earlier attempt that have not finished yet.
int LookupsOutstanding();

}  // namespace varn

#endif  // VARN_DEVICES_NETWORK_RESOLVER_H_
