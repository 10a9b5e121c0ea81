#pragma once
// The IP range scan: pings every address of a range, 64 at a time, identifies each one that
// answers and lists it in the job's results; at the end the neighbour table gives the MACs of
// the hosts on the local segment and every result is classified again with them.
#include <cstdint>
#include <memory>
#include <vector>

#include "jobs/job.h"
#include "net/resolver.h"

namespace zozuv {

inline constexpr int kScanParallel = 64;

// The worker of an "ip" job: addresses in host byte order, the ping time-out in ms. Counts
// every address in `done`, appends a result for every address that answered, and finishes the
// job ("cancelled" when it was stopped: addresses not yet pinged are skipped, probes under way
// end by their own time-outs, and the results found so far stay).
void runIPScan(const std::shared_ptr<Job>& job, const std::vector<std::uint32_t>& addresses, int timeoutMs,
               const Resolver& resolver = systemResolver());

// Makes the "ip" job for the addresses (stopping a scan still running) and starts runIPScan on
// a task of its own; the job is returned at once.
std::shared_ptr<Job> startIPScan(std::vector<std::uint32_t> addresses, int timeoutMs);

}  // namespace zozuv
