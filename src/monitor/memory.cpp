// What the monitor keeps of each target's past: raw samples of the last 24 h 15 min and
// minute aggregates of the last 7 days 1 h, rebuilt from the sample files when needed.
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "common/clock.h"
#include "common/parallel.h"
#include "monitor/minute_count.h"
#include "monitor/monitor.h"
#include "monitor/rtt.h"

namespace zozuv {
namespace {

// floor(ts / 60) without a library call: start-up runs it for every sample of a week. A time
// no clock gives (a damaged record, beyond +-9e18 minutes) gets the nearest end of the range
// rather than an undefined conversion.
[[gnu::always_inline]] inline std::int64_t minuteOf(double ts) {
  double q = ts / 60;
  if (!(std::fabs(q) < 9e18)) {
    if (std::isnan(q)) return 0;
    return q > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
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
  std::size_t before = samples.size();
  samples.dropBefore(ts);
  quality.dropped(before - samples.size());
  recent.keepNewest(samples.size());
}

// A target's memory built from its samples, taken in time order: the raw window's samples
// and the minute aggregates of all of them, the same ones addMin makes. It is built without
// any lock and swapped into the target at the end.
class Monitor::MemoryBuild {
 public:
  explicit MemoryBuild(double now) : rawFrom_(now - kRawWindow) {}

  // Takes the samples of the files as Read gives them; false when the files are out of time
  // order (then this build is to be thrown away).
  bool takeFiles(Store& st, std::int64_t id, double from, double to) {
    return st.WalkFiles(id, from, to, [this](Store::Walk& w, const Sample* p, const Sample* end) { return take(w, p, end); });
  }

  // Takes samples in time order.
  void takeList(const std::vector<Sample>& list) {
    Store::WalkList(list, [this](Store::Walk& w, const Sample* p, const Sample* end) { return take(w, p, end); });
  }

  // Closes the newest minute and fills the dashboard's window from the newest samples.
  void finish() {
    if (open_) mins_.push_back(count_.cur);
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
    t.quality.forget();
  }

 private:
  // Takes the records of [p, end) that walk keeps; false when it finds them out of order.
  bool take(Store::Walk& shared, const Sample* p, const Sample* const end) {
    Store::Walk walk = shared;  // a local copy stays in registers
    const Sample* const begin = p;
    const bool inside = walk.inside();
    while (p < end) {
      if (inside && open_) {
        // The common case: runs of records in order, a minute after another, counted at once.
        // In a piece whose ends lie in the range, each record in order is kept.
        count_.prev = walk.last();
        p = countMinutes(count_, p, end, mins_);
        walk.kept(count_.prev);
        if (p == end) break;
      }
      // A record that begins the first minute, lies before the open one, leaves a gap or has
      // an odd time, one at a time.
      Store::Walk::Verdict verdict = walk.check(p->ts);
      if (verdict == Store::Walk::kUnordered) return false;
      if (verdict == Store::Walk::kKeep) {
        Sample s{p->ts, Store::Walk::rtt(p->rtt)};
        if (!inside && s.ts > rawFrom_) samples_.push_back(s);
        addOne(s);
      }
      ++p;
    }
    shared = walk;
    // The raw window of a piece whose ends lie in the range: the records kept are the ones in
    // the range, and the last of them is the piece's last.
    // They are gathered a few thousand at a time and appended at once: cheaper than a
    // push_back each.
    if (inside && end[-1].ts > rawFrom_) {
      raw_.resize(kGathered);
      for (p = begin; p < end;) {
        std::size_t n = 0;
        for (; p < end && n < kGathered; ++p) {
          if (p->ts > rawFrom_ && walk.inRange(p->ts)) raw_[n++] = {p->ts, Store::Walk::rtt(p->rtt)};
        }
        samples_.append(raw_.data(), n);
      }
    }
    return true;
  }

  // One sample through addMin's steps.
  void addOne(const Sample& s) {
    std::int64_t m = minuteOf(s.ts);
    if (open_ && m < count_.cur.M) return;
    if (!open_ || m > count_.cur.M) {
      if (open_) mins_.push_back(count_.cur);
      count_.open(m, s.ts);
      open_ = true;
    }
    count_.cur.add(s.rtt);
  }

  double rawFrom_;
  SampleBuffer samples_;
  MinuteAggs mins_;
  RecentWindow recent_;
  static constexpr std::size_t kGathered = 4096;
  std::vector<Sample> raw_;  // records of the raw window on their way to samples_
  MinuteCount count_;  // the newest minute, still counting
  bool open_ = false;  // whether count_ holds one
};

void Monitor::fillMemory(tstate& t, const std::vector<Sample>& read, double now) {
  MemoryBuild b(now);
  b.takeList(read);
  b.finish();
  b.swapInto(t);
}

Monitor::MemoryBuild Monitor::buildMemory(std::int64_t id, double now) {
  // Straight from the files; only files out of time order need the sorted list.
  double from = now - kAggWindow, to = now + 1;
  MemoryBuild b(now);
  if (!b.takeFiles(*st_, id, from, to)) {
    b = MemoryBuild(now);
    b.takeList(st_->Read(id, from, to));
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
