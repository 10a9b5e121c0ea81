#pragma once
// The continuous route trace: every 3 s one echo request per hop, all hops at once with
// growing time-to-live, folded into per-hop figures that the page polls as a "trace" job.
// Once the target (or a router saying it is unreachable) answers at hop n, later rounds probe
// only hops 1 to n. A trace ends when it is stopped (by the user or by a newer trace), when
// nobody has read it for 30 s, or 6 hours after it began.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "jobs/job.h"
#include "net/resolver.h"
#include "tools/trace_probe.h"

namespace zozuv {

inline constexpr int kTraceDefaultHops = 30;
inline constexpr int kTraceMaxHops = 64;

// What a trace works with; the defaults are the program's own, tests put theirs in.
struct TraceOptions {
  // One probe: address, ttl (the hop limit for IPv6), time-out in ms. Empty: probeTTL through
  // the process's ICMP engine of the address's family.
  std::function<res(const IpAddress& address, int ttl, int timeoutMs)> probe;
  // Where the names of the routers are looked up (each address once per trace, 2 s at most).
  Resolver resolver = systemResolver();
  // The round period.
  std::chrono::milliseconds interval{3000};
  // Where startTrace registers its job; null: the process's registry.
  JobRegistry* registry = nullptr;
};

// The hop limit that the page's "max_hops" asks for, as read by toNumber: 30 when it is not a
// number, else truncated toward zero and held within 1 to 64.
int traceHopLimit(const Result<double>& maxHops);

// Resolves `host` (its IPv4 address, else its IPv6 one) and starts its trace as a new "trace"
// job (stopping one still running) on a task of its own; the job is returned at once. Fails
// with "نام «host» پیدا نشد", and makes no job, when the host has no address.
Result<std::shared_ptr<Job>> startTrace(const std::string& host, int maxHops, int timeoutMs,
                                        TraceOptions options = {});

// The worker of a trace job; each probe waits the smaller of timeoutMs and 2 s. Ends with the
// job's finish(): "cancelled" when it was stopped, else "done".
void runTrace(const std::shared_ptr<Job>& job, const IpAddress& address, int maxHops, int timeoutMs,
              const TraceOptions& options = {});

}  // namespace zozuv
