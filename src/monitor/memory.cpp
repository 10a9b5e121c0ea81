// What the monitor keeps of each target's past: raw samples of the last 24 h 15 min and
// minute aggregates of the last 7 days 1 h, rebuilt from the sample files when needed.
#include <algorithm>
#include <cmath>
#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "common/clock.h"
#include "monitor/monitor.h"
#include "monitor/rtt.h"

namespace zozuv {
namespace {

// floor(ts / 60) without a library call: start-up runs it for every sample of a week.
[[gnu::always_inline]] inline std::int64_t minuteOf(double ts) {
  double q = ts / 60;
  if (!(std::fabs(q) < 9e18)) return static_cast<std::int64_t>(std::floor(q));
  auto m = static_cast<std::int64_t>(q);
  return static_cast<double>(m) > q ? m - 1 : m;
}

}  // namespace

void tstate::addMin(double ts, float rtt) { mins.add(minuteOf(ts), rtt); }

void tstate::addSample(const Sample& s) {
  samples.push_back(s);
  recent.push(s.rtt);
}

void tstate::trimSamples(double ts) {
  samples.dropBefore(ts);
  recent.keepNewest(samples.size());
}

void Monitor::fillMemory(tstate& t, const std::vector<Sample>& read, double now) {
  t.samples.clear();
  double rawFrom = now - kRawWindow;
  // Samples come in time order, so the raw window is a tail of what was read.
  auto tail = std::upper_bound(read.begin(), read.end(), rawFrom, [](double v, const Sample& s) { return v < s.ts; });
  t.samples.append(read.data() + (tail - read.begin()), static_cast<std::size_t>(read.end() - tail));
  t.recent.clear();
  std::size_t n = t.samples.size();
  t.samples.forEachFrom(n > RecentWindow::kSize ? n - RecentWindow::kSize : 0,
                        [&t](const Sample& s) { t.recent.push(s.rtt); });

  // The same aggregates as addMin over every sample, counted in a local record: a week of
  // samples passes through here at start.
  t.mins.clear();
  minAgg cur{};
  bool open = false;
  double lo = 0, hi = 0;  // time stamps in [lo, hi) surely lie in minute cur.M
  for (const Sample& s : read) {
    std::int64_t m = open && s.ts >= lo && s.ts < hi ? cur.M : minuteOf(s.ts);
    if (open && m < cur.M) continue;
    if (!open || m > cur.M) {
      if (open) t.mins.push_back(cur);
      cur = minAgg{m};
      open = true;
      // A millisecond of margin covers the rounding of ts / 60 up to far beyond this century.
      bool safe = std::fabs(s.ts) < 1e12;
      lo = safe ? static_cast<double>(m) * 60 + 0.001 : 0;
      hi = safe ? static_cast<double>(m + 1) * 60 - 0.001 : 0;
    }
    cur.add(s.rtt);
  }
  if (open) t.mins.push_back(cur);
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
#ifdef __GLIBC__
  // Reading a week of files per target leaves megabytes of freed buffers that the allocator
  // would keep for reuse all the time the program runs; give them back to the system.
  ::malloc_trim(0);
#endif
}

}  // namespace zozuv
