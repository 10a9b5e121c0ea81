#include "tools/port_scan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "net/ip_address.h"
#include "net/tcp_sweep.h"
#include "tools/port_list.h"
#include "tools/udp_probe.h"

namespace zozuv {
namespace {

using namespace std::chrono_literals;

constexpr int kTcpParallel = 200;
constexpr auto kTcpTimeout = 800ms;
constexpr std::size_t kUdpParallel = 64;
constexpr auto kUdpTimeout = 1200ms;

// Up to 64 workers take the UDP ports in order; a worker that finds the job stopped takes no
// further port (ports never probed are not counted as done).
void udpPart(const std::shared_ptr<Job>& job, const std::string& host, const std::vector<int>& ports) {
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (;;) {
      if (job->cancel.load()) return;
      std::size_t i = next.fetch_add(1);
      if (i >= ports.size()) return;
      int port = ports[i];
      int r = udpCheck(host, port, kUdpTimeout, job->cancelCh);
      std::lock_guard lock(job->mu);
      if (!job->cancel.load()) {
        std::string_view service = serviceName(Transport::udp, port);
        if (r == 1) {
          job->ports.push_back({port, "udp", std::string(service), "open"});
        } else if (r == 0) {
          job->info["udp_closed"] = job->info["udp_closed"].get<std::int64_t>() + 1;
        } else {
          job->info["udp_silent"] = job->info["udp_silent"].get<std::int64_t>() + 1;
          // Silence from a port without a service of its own says too little to list it.
          if (!service.empty()) job->ports.push_back({port, "udp", std::string(service), "open|filtered"});
        }
      }
      job->done++;
    }
  };
  std::vector<std::thread> workers;
  for (std::size_t k = 0; k < std::min(kUdpParallel, ports.size()); ++k) workers.emplace_back(worker);
  for (auto& w : workers) w.join();
}

void tcpPart(const std::shared_ptr<Job>& job, const IpAddress& addr, const std::vector<int>& ports) {
  std::vector<std::uint16_t> list;
  list.reserve(ports.size());
  for (int p : ports) list.push_back(static_cast<std::uint16_t>(p));
  std::size_t untried = tcpSweep(
      addr, list, {kTcpParallel, kTcpTimeout}, [&job] { return job->cancel.load(); },
      [&job](std::span<const TcpProbe> batch) {
        std::lock_guard lock(job->mu);
        for (const TcpProbe& p : batch) {
          if (p.state == TcpState::open) {
            job->ports.push_back({p.port, "tcp", std::string(serviceName(Transport::tcp, p.port)), "open"});
          }
        }
        job->done += static_cast<std::int64_t>(batch.size());
      });
  std::lock_guard lock(job->mu);
  job->done += static_cast<std::int64_t>(untried);
}

}  // namespace

void runPortScan(const std::shared_ptr<Job>& job, const std::string& host, const std::vector<int>& tcp,
                 const std::vector<int>& udp) {
  {
    std::lock_guard lock(job->mu);
    job->info = json{{"tcp", tcp.size()}, {"udp", udp.size()}, {"udp_closed", 0}, {"udp_silent", 0}};
  }
  auto addr = IpAddress::parse(host);
  if (!addr) {
    // Nothing to connect to: every port ends unanswered.
    std::lock_guard lock(job->mu);
    job->done = static_cast<std::int64_t>(tcp.size() + udp.size());
  } else {
    std::thread udpTask;
    if (!udp.empty()) udpTask = std::thread([&] { udpPart(job, host, udp); });
    if (!tcp.empty()) tcpPart(job, *addr, tcp);
    if (udpTask.joinable()) udpTask.join();
  }
  job->finish();
}

}  // namespace zozuv
