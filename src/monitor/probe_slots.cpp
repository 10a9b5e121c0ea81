#include "monitor/probe_slots.h"

#include <algorithm>
#include <atomic>
#include <system_error>

namespace zozuv {

struct ProbeSlots::Batch {
  const std::vector<std::string>& hosts;
  int timeoutMs;
  const ProbeFn& probe;
  std::vector<float>& results;
  std::atomic<std::size_t> next{0};

  // Takes the next unprobed host until none is left.
  void work() {
    for (std::size_t i; (i = next.fetch_add(1)) < hosts.size();) {
      results[i] = static_cast<float>(probe(hosts[i], timeoutMs));
    }
  }
};

ProbeSlots::~ProbeSlots() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& w : workers_) w.join();
}

void ProbeSlots::serve() {
  std::unique_lock lock(mu_);
  std::uint64_t joined = 0;
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || (batch_ && round_ != joined); });
    if (stopping_) return;
    joined = round_;
    Batch* batch = batch_;
    ++active_;
    lock.unlock();
    batch->work();
    lock.lock();
    if (--active_ == 0) idle_.notify_all();
  }
}

std::vector<float> ProbeSlots::run(const std::vector<std::string>& hosts, int timeoutMs, const ProbeFn& probe) {
  std::lock_guard one(runMu_);
  std::vector<float> results(hosts.size());
  if (hosts.empty()) return results;
  Batch batch{hosts, timeoutMs, probe, results};
  std::size_t helpers = std::min(hosts.size(), slots_) - 1;
  {
    std::lock_guard lock(mu_);
    while (workers_.size() < helpers) {
      try {
        workers_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        break;  // out of threads: fewer probes run at once, the cycle still completes
      }
    }
    helpers = std::min(helpers, workers_.size());
    batch_ = &batch;
    ++round_;
  }
  for (std::size_t k = 0; k < helpers; ++k) wake_.notify_one();
  batch.work();
  // No worker joins from here on; those inside finish their probes.
  std::unique_lock lock(mu_);
  batch_ = nullptr;
  idle_.wait(lock, [this] { return active_ == 0; });
  return results;
}

}  // namespace zozuv
