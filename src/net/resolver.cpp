#include "net/resolver.h"

#include <ares.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <type_traits>

namespace zozuv {
namespace {

using Clock = std::chrono::steady_clock;

struct ChannelDeleter {
  void operator()(ares_channel ch) const { ares_destroy(ch); }
};
// Destroying the channel ends its queries; their callbacks run once more with ARES_EDESTRUCTION.
using Channel = std::unique_ptr<std::remove_pointer_t<ares_channel>, ChannelDeleter>;

Error aresError(std::string_view what, int status) {
  return Error{std::string(what) + ": " + ares_strerror(status)};
}

// A channel of its own for one look-up, so that no c-ares state is shared between threads.
// Each try waits a quarter of the limit (doubling per retry, as c-ares does), so that a lost
// datagram is asked again well before the deadline.
Result<Channel> openChannel(const ResolverOptions& options, std::chrono::milliseconds limit) {
  static std::once_flag once;
  static int initStatus = ARES_SUCCESS;
  std::call_once(once, [] { initStatus = ares_library_init(ARES_LIB_INIT_ALL); });
  if (initStatus != ARES_SUCCESS) return std::unexpected(aresError("resolver", initStatus));

  ares_options opts{};
  opts.timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(limit.count() / 4, 50));
  opts.tries = 3;
  ares_channel raw = nullptr;
  int rc = ares_init_options(&raw, &opts, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
  if (rc != ARES_SUCCESS) return std::unexpected(aresError("resolver", rc));
  Channel ch(raw);
  if (!options.servers.empty()) {
    rc = ares_set_servers_ports_csv(ch.get(), options.servers.c_str());
    if (rc != ARES_SUCCESS) return std::unexpected(aresError("resolver servers", rc));
  }
  return ch;
}

int ceilMs(const timeval& tv) {
  return static_cast<int>(tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000);
}

// Drives the channel's queries on this thread until `done` is set by their callback or the
// deadline passes; false when the deadline came first.
bool runUntil(ares_channel ch, const bool& done, Clock::time_point deadline) {
  while (!done) {
    auto now = Clock::now();
    if (now >= deadline) return false;
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    int bits = ares_getsock(ch, socks, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    nfds_t n = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events) fds[n++] = pollfd{socks[i], events, 0};
    }
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    timeval most{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
    timeval wait;
    int rc = poll(fds, n, ceilMs(*ares_timeout(ch, &most, &wait)));
    if (rc <= 0) {
      ares_process_fd(ch, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // retries and time-outs
      continue;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      bool in = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
      bool out = fds[i].revents & POLLOUT;
      ares_process_fd(ch, in ? fds[i].fd : ARES_SOCKET_BAD, out ? fds[i].fd : ARES_SOCKET_BAD);
    }
  }
  return true;
}

Error failure(int status) {
  switch (status) {
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
      return Error{std::string(Resolver::kNotFound)};
    case ARES_ETIMEOUT:
      return Error{std::string(Resolver::kTimeout)};
    default:
      return aresError("resolver", status);
  }
}

struct Pending {
  bool done = false;
  int status = ARES_SUCCESS;
};

struct ForwardPending : Pending {
  std::vector<IpAddress> addrs;
};

void onAddrinfo(void* arg, int status, int /*timeouts*/, ares_addrinfo* res) {
  auto* p = static_cast<ForwardPending*>(arg);
  p->done = true;
  p->status = status;
  if (!res) return;
  if (status == ARES_SUCCESS) {
    for (ares_addrinfo_node* node = res->nodes; node; node = node->ai_next) {
      auto a = IpAddress::fromSockaddr(node->ai_addr);
      if (a && std::find(p->addrs.begin(), p->addrs.end(), *a) == p->addrs.end()) p->addrs.push_back(*a);
    }
  }
  ares_freeaddrinfo(res);
}

struct ReversePending : Pending {
  std::vector<std::string> names;
};

void addName(std::vector<std::string>& names, std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

void onHostent(void* arg, int status, int /*timeouts*/, hostent* host) {
  auto* p = static_cast<ReversePending*>(arg);
  p->done = true;
  p->status = status;
  if (status != ARES_SUCCESS || !host) return;
  // From DNS, c-ares lists every PTR name in answer order among the aliases and makes the last
  // one h_name; from the hosts file, h_name is the entry's first name and the aliases follow.
  bool nameAmongAliases = false;
  for (char** a = host->h_aliases; a && *a; ++a) {
    if (host->h_name && std::string_view(*a) == host->h_name) nameAmongAliases = true;
  }
  if (host->h_name && !nameAmongAliases) addName(p->names, host->h_name);
  for (char** a = host->h_aliases; a && *a; ++a) addName(p->names, *a);
}

}  // namespace

Result<std::vector<IpAddress>> Resolver::lookup(const std::string& name, std::chrono::milliseconds limit) const {
  if (auto literal = IpAddress::parse(name)) return std::vector<IpAddress>{*literal};
  auto deadline = Clock::now() + limit;
  ForwardPending pending;  // outlives the channel, whose destruction still calls back
  auto ch = openChannel(options_, limit);
  if (!ch) return std::unexpected(ch.error());
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = ARES_AI_NOSORT;  // the answer's order; IPv4 is put first below
  ares_getaddrinfo(ch->get(), name.c_str(), nullptr, &hints, onAddrinfo, &pending);
  if (!runUntil(ch->get(), pending.done, deadline)) return fail(std::string(kTimeout));
  if (pending.status != ARES_SUCCESS) return std::unexpected(failure(pending.status));
  if (pending.addrs.empty()) return fail(std::string(kNotFound));
  std::stable_partition(pending.addrs.begin(), pending.addrs.end(),
                        [](const IpAddress& a) { return a.ipv4().has_value(); });
  return std::move(pending.addrs);
}

Result<std::vector<std::string>> Resolver::reverse(const IpAddress& addr, std::chrono::milliseconds limit) const {
  auto deadline = Clock::now() + limit;
  ReversePending pending;
  auto ch = openChannel(options_, limit);
  if (!ch) return std::unexpected(ch.error());
  std::string_view bytes = addr.bytes();
  ares_gethostbyaddr(ch->get(), bytes.data(), static_cast<int>(bytes.size()), addr.isV6() ? AF_INET6 : AF_INET,
                     onHostent, &pending);
  if (!runUntil(ch->get(), pending.done, deadline)) return fail(std::string(kTimeout));
  if (pending.status != ARES_SUCCESS) return std::unexpected(failure(pending.status));
  if (pending.names.empty()) return fail(std::string(kNotFound));
  return std::move(pending.names);
}

const Resolver& systemResolver() {
  // Never destroyed: look-ups on other threads may still run during static destruction.
  static const Resolver* resolver = new Resolver();
  return *resolver;
}

}  // namespace zozuv
