// The distribution of a target's round-trip times per bucket of a period, from raw samples:
// memory for the recent window, the sample files before it.
#include "monitor/smoke.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "common/clock.h"
#include "monitor/monitor.h"
#include "monitor/rtt.h"

namespace zozuv {
namespace {

// The 1-based rank of quantile p (percent) among n values, nearest rank: ceil(n × p / 100), at
// least 1. n × p is a whole number, so the division is exact where the result is whole.
std::size_t rankOf(std::size_t n, int p) {
  auto k = static_cast<std::size_t>(std::ceil(static_cast<double>(n) * p / 100.0));
  return std::clamp<std::size_t>(k, 1, n);
}

// The values at the ranks of kSmokeQuantiles among v[0..n), n >= 1, in thousandths. Reorders v.
// A histogram over the range of the values finds the bin of each rank; only the values of
// those few bins are then ordered. The ends are the smallest and the largest.
std::array<std::uint32_t, 7> selectRanks(std::uint32_t* v, std::size_t n, std::vector<std::uint32_t>& bins) {
  std::array<std::uint32_t, 7> out{};
  if (n <= 48) {
    std::sort(v, v + n);
    for (std::size_t j = 0; j < out.size(); ++j) out[j] = v[rankOf(n, kSmokeQuantiles[j]) - 1];
    return out;
  }
  // A plain loop of min and max, which the compiler turns into vector instructions.
  std::uint32_t lo = v[0], hi = v[0];
  for (std::size_t i = 1; i < n; ++i) {
    lo = std::min(lo, v[i]);
    hi = std::max(hi, v[i]);
  }
  out.fill(lo);
  out.back() = hi;
  if (lo == hi) return out;

  // About one bin per four values, between 64 and 1,024 of them: fewer bins to clear and
  // scan, a few more values to order in the chosen ones.
  std::size_t want = std::clamp<std::size_t>(std::bit_ceil(n) / 4, 64, 1024);
  int shift = 0;
  while (((hi - lo) >> shift) >= want) ++shift;
  bins.assign(((hi - lo) >> shift) + 1, 0);
  for (std::size_t i = 0; i < n; ++i) ++bins[(v[i] - lo) >> shift];

  // Per inner quantile: its bin and its rank within the bin.
  constexpr std::size_t kInner = 5;
  std::size_t bin[kInner], rank[kInner];
  {
    std::size_t b = 0, below = 0;
    for (std::size_t j = 0; j < kInner; ++j) {
      std::size_t k = rankOf(n, kSmokeQuantiles[j + 1]);  // ascending with j
      while (below + bins[b] < k) below += bins[b++];
      bin[j] = b;
      rank[j] = k - below;
    }
  }
  if (shift == 0) {
    for (std::size_t j = 0; j < kInner; ++j) out[j + 1] = lo + static_cast<std::uint32_t>(bin[j]);
    return out;
  }

  // Gathers the values of the chosen bins (several quantiles may share one) and orders each
  // group only as far as its ranks need.
  std::fill(bins.begin(), bins.end(), 0);
  std::uint32_t groups = 0;
  for (std::size_t j = 0; j < kInner; ++j) {
    if (bins[bin[j]] == 0) bins[bin[j]] = ++groups;
  }
  thread_local std::vector<std::uint32_t> gathered[kInner];
  for (std::uint32_t g = 0; g < groups; ++g) gathered[g].clear();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t g = bins[(v[i] - lo) >> shift];
    if (g != 0) gathered[g - 1].push_back(v[i]);
  }
  for (std::size_t j = 0; j < kInner; ++j) {
    std::vector<std::uint32_t>& group = gathered[bins[bin[j]] - 1];
    std::nth_element(group.begin(), group.begin() + static_cast<std::ptrdiff_t>(rank[j] - 1), group.end());
    out[j + 1] = group[rank[j] - 1];
  }
  return out;
}

}  // namespace

SmokeBuilder::SmokeBuilder(double from, double to, int buckets)
    : from_(from), to_(to), width_((to - from) / buckets), n_(buckets) {
  reset();
}

void SmokeBuilder::reset() {
  cur_ = -1;
  next_ = from_;  // the first sample opens its bucket
  sent_ = 0;
  answered_ = 0;
  odd_.clear();
  out_.assign(static_cast<std::size_t>(n_), SmokeBucket{});
  for (std::int64_t i = 0; i < n_; ++i) out_[static_cast<std::size_t>(i)].start = round(3, edge(i));
}

bool SmokeBuilder::take(Store::Walk& shared, const Sample* p, const Sample* end) {
  std::size_t need = answered_ + static_cast<std::size_t>(end - p);
  if (counted_.size() < need) counted_.resize(std::max(need, counted_.size() * 2));
  // The running figures stay in registers; open() sees them written back.
  Store::Walk walk = shared;
  std::uint32_t* out = counted_.data();
  std::size_t answered = answered_;
  std::int64_t sent = sent_;
  double next = next_;
  bool ordered = true;
  for (; p < end; ++p) {
    double ts = p->ts;
    Store::Walk::Verdict verdict = walk.check(ts);
    if (verdict != Store::Walk::kKeep) {
      if (verdict == Store::Walk::kUnordered) {
        ordered = false;
        break;
      }
      continue;
    }
    if (ts >= next) {
      answered_ = answered;
      sent_ = sent;
      open(ts);
      answered = answered_;
      sent = sent_;
      next = next_;
    }
    ++sent;
    float rtt = p->rtt;
    if (rtt3CountedNonNegative(rtt)) {
      out[answered++] = static_cast<std::uint32_t>(rtt3ThousandthsNonNegative(rtt));
    } else if (Store::realRtt(rtt)) {
      // -0, or a time beyond any count (only a damaged or foreign file holds one).
      if (rtt3Counted(rtt)) {
        out[answered++] = 0;
      } else {
        odd_.push_back(rtt3(rtt));
      }
    }
  }
  answered_ = answered;
  sent_ = sent;
  shared = walk;
  return ordered;
}

void SmokeBuilder::takeOne(double ts, float rtt) {
  Sample s{ts, rtt};
  Store::Walk walk(-INFINITY, INFINITY);
  walk.begin({&s, 1});
  take(walk, &s, &s + 1);
}

void SmokeBuilder::open(double ts) {
  if (cur_ >= 0) close();
  // The bucket whose edges hold ts, found by the edges themselves so that it agrees with the
  // comparison against next_.
  double pos = std::floor((ts - from_) / width_);
  std::int64_t i = pos >= static_cast<double>(n_ - 1) ? n_ - 1 : pos > 0 ? static_cast<std::int64_t>(pos) : 0;
  while (i + 1 < n_ && ts >= edge(i + 1)) ++i;
  while (i > 0 && ts < edge(i)) --i;
  cur_ = i;
  next_ = edge(i + 1);
  sent_ = 0;
  answered_ = 0;
  odd_.clear();
}

void SmokeBuilder::close() {
  SmokeBucket& b = out_[static_cast<std::size_t>(cur_)];
  std::size_t answered = answered_ + odd_.size();
  b.sent = sent_;
  b.lost = sent_ - static_cast<std::int64_t>(answered);
  if (answered == 0) return;
  if (odd_.empty()) {
    auto q = selectRanks(counted_.data(), answered_, bins_);
    for (std::size_t j = 0; j < q.size(); ++j) b.q[j] = static_cast<double>(q[j]) / 1000.0;
    return;
  }
  for (std::size_t i = 0; i < answered_; ++i) odd_.push_back(static_cast<double>(counted_[i]) / 1000.0);
  std::sort(odd_.begin(), odd_.end());
  for (std::size_t j = 0; j < b.q.size(); ++j) b.q[j] = odd_[rankOf(answered, kSmokeQuantiles[j]) - 1];
}

SmokeResult SmokeBuilder::finish() {
  if (cur_ >= 0) close();
  cur_ = -1;
  return SmokeResult{from_, to_, width_, std::move(out_)};
}

Result<SmokeResult> Monitor::Smoke(std::int64_t id, double from, double to, int buckets) {
  SmokeBuilder builder(from, to, buckets);
  auto take = [&builder](Store::Walk& walk, const Sample* p, const Sample* end) { return builder.take(walk, p, end); };
  // Memory holds every sample from memFrom on; the files are read only for the time before it.
  std::vector<Sample> held;
  double mem = 0;
  {
    std::shared_lock lock(mu_);
    auto it = targets_.find(id);
    if (it == targets_.end()) return fail("دستگاه پیدا نشد");
    mem = memFrom_;
    if (to >= mem) held = samplesInMemoryLocked(it->second, std::max(from, mem), to);
  }
  if (from < mem) {
    double before = std::min(to, std::nextafter(mem, -INFINITY));
    if (!st_->WalkFiles(id, from, before, take)) {
      builder.reset();  // files out of time order: the sorted samples instead
      Store::WalkList(st_->Read(id, from, before), take);
    }
  }
  Store::WalkList(held, take);
  return builder.finish();
}

}  // namespace zozuv
