#include "devices/network/resolver.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "devices/core/signal_state.h"
#include "devices/core/waiting.h"
#include "devices/network/keyed_wait.h"

namespace varn {
namespace {

// The first and the longest look at a lookup in progress: a name in
// /etc/hosts is found at once, one in the DNS in a few milliseconds.
constexpr std::int64_t kFirstLookNs = 1'000'000;
constexpr std::int64_t kLongestLookNs = 50'000'000;

struct Request {
  std::string host, service;
  addrinfo hints{};
  gaicb request{};
};

// The lookups in progress: the one being waited for, and those kept from
// attempts that ended before them. Never destroyed: at the program's exit
// the resolver may still write to one.
std::vector<std::unique_ptr<Request>>& Outstanding() {
  static auto* requests = new std::vector<std::unique_ptr<Request>>;
  return *requests;
}

addrinfo TcpHints(int flags) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // No AI_ADDRCONFIG: it passes over ::1 on a machine without another IPv6
  // address; an address family that cannot be reached fails its connect
  // and the next address is tried.
  hints.ai_flags = flags;
  return hints;
}

// Forgets the finished lookups but the one for `host` and `service`, which
// is returned, finished or not; null when there is none.
Request* Reap(const std::string& host, const std::string& service) {
  std::vector<std::unique_ptr<Request>>& requests = Outstanding();
  Request* same = nullptr;
  for (auto at = requests.begin(); at != requests.end();) {
    Request* request = at->get();
    if (request->host == host && request->service == service) {
      same = request;
    } else if (gai_error(&request->request) != EAI_INPROGRESS) {
      freeaddrinfo(request->request.ar_result);
      at = requests.erase(at);
      continue;
    }
    ++at;
  }
  return same;
}

void Forget(Request* request) {
  std::vector<std::unique_ptr<Request>>& requests = Outstanding();
  requests.erase(std::find_if(requests.begin(), requests.end(),
                              [request](const auto& kept) { return kept.get() == request; }));
}

// Starts the lookup of `host`; null with `resolved` filled when it cannot.
Request* Start(const std::string& host, const std::string& service, Resolved& resolved) {
  auto request = std::make_unique<Request>(Request{host, service});
  request->hints = TcpHints(0);
  request->request.ar_name = request->host.c_str();
  request->request.ar_service = request->service.c_str();
  request->request.ar_request = &request->hints;
  gaicb* list[1] = {&request->request};
  errno = 0;
  const int started = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
  if (started != 0) {
    // No thread for it (RLIMIT_NPROC, a cgroup's pids.max) and the like:
    // errno says which.
    resolved.lookup = started;
    resolved.error = started == EAI_SYSTEM ? -errno : 0;
    return nullptr;
  }
  Outstanding().push_back(std::move(request));
  return Outstanding().back().get();
}

}  // namespace

Resolved Resolve(const std::string& host, const std::string& service, std::int64_t deadline_ns,
                 const std::function<void()>& on_keys) {
  Resolved resolved;
  // Digits need no resolver: read here, at once.
  const addrinfo numeric = TcpHints(AI_NUMERICHOST | AI_NUMERICSERV);
  errno = 0;
  const int read = getaddrinfo(host.c_str(), service.c_str(), &numeric, &resolved.list);
  if (read != EAI_NONAME) {
    resolved.lookup = read;
    if (read == EAI_SYSTEM) resolved.error = -errno;
    return resolved;
  }
  resolved.list = nullptr;

  Request* request = Reap(host, service);
  if (request != nullptr && gai_error(&request->request) != EAI_INPROGRESS &&
      gai_error(&request->request) != 0) {
    // A failure of the lookup kept from before: asked again.
    Forget(request);
    request = nullptr;
  }
  if (request == nullptr) request = Start(host, service, resolved);
  if (request == nullptr) return resolved;
  KeyedWait wait(on_keys);
  for (std::int64_t look_ns = kFirstLookNs;; look_ns = std::min(look_ns * 2, kLongestLookNs)) {
    const int state = gai_error(&request->request);
    if (state != EAI_INPROGRESS) {
      resolved.lookup = state;
      resolved.list = request->request.ar_result;
      request->request.ar_result = nullptr;
      Forget(request);
      return resolved;
    }
    resolved.signal = TerminationSignal();
    const std::int64_t now = MonotonicNowNs();
    if (resolved.signal != 0 || now >= deadline_ns) {
      resolved.timed_out = resolved.signal == 0;
      // Called off if it can be; else kept for the next attempt.
      if (gai_cancel(&request->request) == EAI_CANCELED) Forget(request);
      return resolved;
    }
    // The lookup stays in Outstanding() if a key ends the program here.
    wait.For(-1, 0, std::min(deadline_ns, now + look_ns));
  }
}

int LookupsOutstanding() {
  int count = 0;
  for (const auto& request : Outstanding()) {
    if (gai_error(&request->request) == EAI_INPROGRESS) ++count;
  }
  return count;
}

}  // namespace varn
