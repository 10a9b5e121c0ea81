// What the monitor keeps of each target's past: raw samples of the last 24 h 15 min and
// minute aggregates of the last 7 days 1 h, rebuilt from the sample files when needed.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "common/clock.h"
#include "common/parallel.h"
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

// A target's memory built from its samples, taken run by run in time order: the raw window's
// samples and the minute aggregates of all of them, the same ones addMin makes. It is built
// without any lock and swapped into the target at the end.
class Monitor::MemoryBuild {
 public:
  explicit MemoryBuild(double now) : rawFrom_(now - kRawWindow) {}

  void take(std::span<const Sample> run) {
    // Samples come in time order, so the raw window is a tail of them.
    if (!run.empty() && run.back().ts > rawFrom_) {
      auto tail = std::upper_bound(run.begin(), run.end(), rawFrom_, [](double v, const Sample& s) { return v < s.ts; });
      samples_.append(&*tail, static_cast<std::size_t>(run.end() - tail));
    }
    const Sample* p = run.data();
    const Sample* end = p + run.size();
    while (p < end) {
      if (open_ && p->ts >= lo_ && p->ts < hi_) {
        // The samples up to the next minute are counted in registers: a week of them passes
        // through here at start.
        std::int32_t n = 0, nl = 0;
        std::int64_t k = 0;
        // In time order every later sample is at or after lo_ as well.
        for (; p < end && p->ts < hi_; ++p) {
          float rtt = p->rtt;
          ++n;
          if (rtt3CountedNonNegative(rtt)) {  // every real time; false for a lost probe
            k += rtt3ThousandthsNonNegative(rtt);
          } else if (std::isnan(rtt)) {
            ++nl;
          } else if (rtt3Counted(rtt)) {
            k += rtt3Thousandths(rtt);
          } else {
            cur_.odd += rtt3(rtt);
          }
        }
        cur_.N += n;
        cur_.NL += nl;
        cur_.K += k;
        continue;
      }
      std::int64_t m = minuteOf(p->ts);
      if (open_ && m < cur_.M) {
        ++p;
        continue;
      }
      if (!open_ || m > cur_.M) {
        if (open_) mins_.push_back(cur_);
        cur_ = minAgg{m};
        open_ = true;
        // Time stamps in [lo_, hi_) surely lie in minute m. A millisecond of margin covers the
        // rounding of ts / 60 up to far beyond this century.
        bool safe = std::fabs(p->ts) < 1e12;
        lo_ = safe ? static_cast<double>(m) * 60 + 0.001 : 0;
        hi_ = safe ? static_cast<double>(m + 1) * 60 - 0.001 : 0;
      }
      cur_.add(p->rtt);
      ++p;
    }
  }

  // Closes the newest minute and fills the dashboard's window from the newest samples.
  void finish() {
    if (open_) mins_.push_back(cur_);
    open_ = false;
    recent_.clear();
    std::size_t n = samples_.size();
    samples_.forEachFrom(n > RecentWindow::kSize ? n - RecentWindow::kSize : 0,
                         [this](const Sample& s) { recent_.push(s.rtt); });
  }

  // Swaps what was built into t; what t held before leaves with this object.
  void swapInto(tstate& t) {
    std::swap(t.samples, samples_);
    std::swap(t.mins, mins_);
    std::swap(t.recent, recent_);
  }

 private:
  double rawFrom_;
  SampleBuffer samples_;
  MinuteAggs mins_;
  RecentWindow recent_;
  minAgg cur_{};       // the newest minute, still counting
  bool open_ = false;  // whether cur_ holds one
  double lo_ = 0, hi_ = 0;
};

void Monitor::fillMemory(tstate& t, const std::vector<Sample>& read, double now) {
  MemoryBuild b(now);
  b.take(read);
  b.finish();
  b.swapInto(t);
}

Monitor::MemoryBuild Monitor::buildMemory(std::int64_t id, double now) {
  // Straight from the pieces of the files; only files out of time order need the sorted list.
  MemoryBuild b(now);
  if (!st_->Scan(id, now - kAggWindow, now + 1, [&b](std::span<const Sample> run) { b.take(run); })) {
    b = MemoryBuild(now);
    b.take(st_->Read(id, now - kAggWindow, now + 1));
  }
  b.finish();
  return b;
}

void Monitor::reloadMemory(const std::set<std::int64_t>& ids) {
  double now = nowF();
  std::vector<std::int64_t> list(ids.begin(), ids.end());
  forEachIndex(list.size(), [&](std::size_t i, std::size_t) {
    // The disk is read without the lock; the lock is held only to swap in the result, and
    // the memory it replaced is freed after the lock is released.
    MemoryBuild b = buildMemory(list[i], now);
    std::unique_lock lock(mu_);
    if (auto it = targets_.find(list[i]); it != targets_.end()) b.swapInto(it->second);
  });
}

void Monitor::loadMemory(double now) {
  // Runs before any other task can see the monitor; each worker fills targets of its own.
  std::vector<tstate*> list;
  list.reserve(targets_.size());
  for (auto& [id, t] : targets_) list.push_back(&t);
  forEachIndex(list.size(), [&](std::size_t i, std::size_t) { buildMemory(list[i]->id, now).swapInto(*list[i]); });
#ifdef __GLIBC__
  // Reading a week of files per target leaves freed buffers that the allocator would keep for
  // reuse all the time the program runs; give them back to the system.
  ::malloc_trim(0);
#endif
}

}  // namespace zozuv
