#include "monitor/probe_slots.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace zozuv {

std::vector<float> probeAll(const std::vector<std::string>& hosts, int timeoutMs, const ProbeFn& probe,
                            std::size_t slots) {
  std::vector<float> results(hosts.size());
  std::atomic<std::size_t> next{0};
  // Each worker takes the next unprobed host until none is left; a slot is a worker.
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < hosts.size();) {
      results[i] = static_cast<float>(probe(hosts[i], timeoutMs));
    }
  };
  std::size_t helpers = std::min(hosts.size(), std::max<std::size_t>(slots, 1)) - (hosts.empty() ? 0 : 1);
  std::vector<std::jthread> workers;
  workers.reserve(helpers);
  for (std::size_t k = 0; k < helpers; ++k) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // out of threads: fewer probes run at once, the cycle still completes
    }
  }
  work();
  return results;  // the jthreads join before the results leave this scope
}

}  // namespace zozuv
