#pragma once
// The ICMP echo service behind pingOnce and the route trace. One engine owns one socket and
// one receiver task and serves any number of concurrent callers; replies are matched to their
// request by sequence number (and identifier where the socket does not do that itself). Each
// platform implements it in a file of its own (icmp_linux.cpp).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace zozuv {

// An IPv6 address as its 16 bytes in network order.
using Ip6 = std::array<std::uint8_t, 16>;

enum class EchoStatus {
  success,       // an echo reply carrying our payload, from the address asked
  unreachable,   // an error report about our request other than time exceeded (unreachable, ...)
  timeExceeded,  // a router on the way dropped the request when its time-to-live ran out
  timedOut,      // nothing within the time-out
  sendFailed,    // the request could not be sent
};

struct EchoResult {
  EchoStatus status = EchoStatus::timedOut;
  // The round trip up to the answer (echo reply or error report); 0 when nothing answered.
  std::int64_t rttMs = 0;  // whole milliseconds, rounded down
  std::int64_t rttUs = 0;  // the same time in whole microseconds, rounded down
  // Who answered, IPv4 in host byte order: the address asked for a reply; for an error report
  // its sender (a router on the way, or the target refusing); 0 when nothing answered.
  std::uint32_t from = 0;
  // The same for an IPv6 probe; all zero when nothing answered (or the probe was IPv4).
  Ip6 from6{};
};

enum class IcmpFamily { v4, v6 };

enum class IcmpSocketKind {
  datagram,  // unprivileged ICMP socket; the kernel picks the identifier and filters replies
  raw,       // needs root or CAP_NET_RAW; sees every ICMP packet of the host
};

class IcmpEngine {
 public:
  virtual ~IcmpEngine() = default;
  // One echo request with echoPayload() to an IPv4 address (host byte order); waits up to
  // timeoutMs for its answer. Safe to call from many threads at once.
  virtual EchoResult echo(std::uint32_t addr, int timeoutMs) = 0;
  // The same with the request's time-to-live set to ttl (1 to 255; sendFailed otherwise), for
  // the route trace: a router ttl hops away answers with timeExceeded. Calls with different
  // ttls may run at once; each gets the answer to its own request.
  virtual EchoResult echoWithTtl(std::uint32_t addr, int ttl, int timeoutMs) = 0;
  // The two above over ICMPv6, the hop limit standing for the time-to-live. An engine speaks
  // the one family it was opened for: a request of the other family gets sendFailed.
  virtual EchoResult echo6(const Ip6& addr, int timeoutMs) = 0;
  virtual EchoResult echo6WithHopLimit(const Ip6& addr, int hops, int timeoutMs) = 0;
  // One echo request to each address from the calling thread, many out at once, each waiting
  // up to timeoutMs from its own send: result i answers addrs[i]. IPv4 addresses come in their IPv4-mapped
  // form (EchoTable::mapped); an address of the other family gets sendFailed. A probe cycle
  // sends its hosts this way, without a thread per request waiting.
  virtual std::vector<EchoResult> echoMany(std::span<const Ip6> addrs, int timeoutMs) = 0;
  virtual IcmpSocketKind kind() const = 0;
  virtual IcmpFamily family() const = 0;
};

// Opens an engine of one family on the calling thread's network namespace: the given kind,
// or when none is given a datagram socket if the system allows it, else a raw one. An error
// when neither can be had.
Result<std::unique_ptr<IcmpEngine>> openIcmpEngine(std::optional<IcmpSocketKind> only = {},
                                                   IcmpFamily family = IcmpFamily::v4);

// The 32 payload bytes every echo request of the program carries.
std::string_view echoPayload();

// The process's one engine, opened at first use; null when no ICMP socket can be had (the
// open is tried again at most once a minute).
IcmpEngine* sharedIcmpEngine();
// The same for ICMPv6.
IcmpEngine* sharedIcmp6Engine();

}  // namespace zozuv
