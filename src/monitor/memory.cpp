// What the monitor keeps of each target's past: raw samples of the last 24 h 15 min and
// minute aggregates of the last 7 days 1 h, rebuilt from the sample files when needed.
#include <cmath>
#include <mutex>

#include "common/clock.h"
#include "monitor/monitor.h"

namespace zozuv {

void tstate::addMin(double ts, float rtt) {
  auto m = static_cast<std::int64_t>(std::floor(ts / 60));
  // A minute before the last one (the clock went back) would break the ascending order.
  if (!mins.empty() && m < mins.back().M) return;
  if (mins.empty() || m > mins.back().M) mins.push_back(minAgg{m, 0, 0, 0});
  minAgg& a = mins.back();
  ++a.N;
  if (std::isnan(rtt)) {
    ++a.NL;
  } else {
    a.Sum += round(3, static_cast<double>(rtt));
  }
}

void Monitor::fillMemory(tstate& t, const std::vector<Sample>& read, double now) {
  t.samples.clear();
  t.mins.clear();
  double rawFrom = now - kRawWindow;
  for (const Sample& s : read) {
    if (s.ts > rawFrom) t.samples.push_back(s);
    t.addMin(s.ts, s.rtt);
  }
}

void Monitor::reloadMemory(const std::set<std::int64_t>& ids) {
  double now = nowF();
  for (auto id : ids) {
    // The disk is read without the lock; the lock is held only to swap in the result.
    auto read = st_->Read(id, now - kAggWindow, now + 1);
    std::unique_lock lock(mu_);
    if (auto it = targets_.find(id); it != targets_.end()) fillMemory(it->second, read, now);
  }
}

void Monitor::loadMemory(double now) {
  // Runs before any other task can see the monitor, so no lock is needed.
  for (auto& [id, t] : targets_) fillMemory(t, st_->Read(id, now - kAggWindow, now + 1), now);
}

}  // namespace zozuv
