#include "tools/ip_scan.h"

#include <atomic>
#include <cmath>
#include <system_error>
#include <thread>

#include "monitor/ping.h"
#include "tools/classify.h"
#include "tools/device_probe.h"
#include "tools/ip_range.h"
#include "tools/neighbours.h"

namespace zozuv {
namespace {

void probeAddress(Job& job, std::uint32_t addr, int timeoutMs, const Resolver& resolver) {
  if (!job.cancel.load()) {
    std::string ip = ipv4Text(addr);
    double rtt = pingOnce(ip, timeoutMs);
    if (!std::isnan(rtt)) {
      ipResult r;
      r.IP = ip;
      r.RTT = rtt;
      r.key = addr;
      r.dev = probeDevice(ip, job.cancelCh, resolver);
      classify(r, r.dev);
      std::lock_guard lock(job.mu);
      job.ips.push_back(std::move(r));
    }
  }
  std::lock_guard lock(job.mu);
  ++job.done;
}

}  // namespace

void runIPScan(const std::shared_ptr<Job>& job, const std::vector<std::uint32_t>& addresses, int timeoutMs,
               const Resolver& resolver) {
  // A pool of workers that take the addresses in list order: at most kScanParallel probes are
  // in flight, and no thread is made per address.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < addresses.size();) probeAddress(*job, addresses[i], timeoutMs, resolver);
  };
  {
    std::vector<std::jthread> workers;
    std::size_t want = std::min<std::size_t>(kScanParallel, addresses.size());
    for (std::size_t w = 0; w < want; ++w) {
      try {
        workers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer workers than wished; the ones running take the rest
      }
    }
    if (workers.empty()) work();
  }  // every probe has ended here

  // The pings have just filled the neighbour table: its MACs beat those NetBIOS reported.
  auto neighbours = arpTable();
  {
    std::lock_guard lock(job->mu);
    for (ipResult& r : job->ips) {
      if (auto it = neighbours.find(r.IP); it != neighbours.end()) r.MAC = it->second;
      classify(r, r.dev);
    }
  }
  job->finish();
}

std::shared_ptr<Job> startIPScan(std::vector<std::uint32_t> addresses, int timeoutMs) {
  auto job = newJob("ip", static_cast<std::int64_t>(addresses.size()));
  auto run = [job, addresses = std::move(addresses), timeoutMs] { runIPScan(job, addresses, timeoutMs); };
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    // No task to be had: the scan cannot run, and a job left "running" would be polled forever.
    std::lock_guard lock(job->mu);
    job->done = job->Total;
    job->status = "cancelled";
  }
  return job;
}

}  // namespace zozuv
