// The distribution of a target's round-trip times per bucket of a period, from raw samples:
// memory for the recent window, the sample files before it.
#include "monitor/smoke.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "common/clock.h"
#include "common/parallel.h"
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

// A counted time (the bits of its float) as the figures give it, rounded to 3 decimals.
double countedRtt(std::uint32_t bits) {
  return static_cast<double>(rtt3ThousandthsNonNegative(std::bit_cast<float>(bits))) / 1000.0;
}

// The values at the ranks of kSmokeQuantiles among v[0..n), n >= 1, the smallest being lo and
// the largest hi. Reorders v. A histogram over the range of the values
// finds the bin of each rank; only the values of those few bins are then looked at again.
std::array<std::uint32_t, 7> selectRanks(std::uint32_t* v, std::size_t n, std::uint32_t lo, std::uint32_t hi,
                                         std::vector<std::uint32_t>& bins) {
  std::array<std::uint32_t, 7> out{};
  if (n <= 48) {
    std::sort(v, v + n);
    for (std::size_t j = 0; j < out.size(); ++j) out[j] = v[rankOf(n, kSmokeQuantiles[j]) - 1];
    return out;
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

  // Each chosen bin becomes a group 1..groups (quantiles that share a bin follow each other,
  // as the bins go up with j), the others group 0. The values of each group are gathered into
  // a stretch of their own, laid out by the counts the bins hold now, and ordered only as far
  // as the ranks need.
  std::uint32_t group[kInner];
  std::size_t first[kInner + 1], next[kInner + 1];  // per group: its stretch, its next free place
  std::uint32_t groups = 0;
  std::size_t total = 0;
  for (std::size_t j = 0; j < kInner; ++j) {
    if (j == 0 || bin[j] != bin[j - 1]) {
      ++groups;
      first[groups] = next[groups] = total;
      total += bins[bin[j]];
    }
    group[j] = groups;
  }
  std::fill(bins.begin(), bins.end(), 0);
  for (std::size_t j = 0; j < kInner; ++j) bins[bin[j]] = group[j];

  thread_local std::vector<std::uint32_t> gathered;
  gathered.resize(total);
  std::uint32_t* into = gathered.data();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t g = bins[(v[i] - lo) >> shift];
    if (g != 0) into[next[g]++] = v[i];
  }
  for (std::size_t j = 0; j < kInner; ++j) {
    std::uint32_t* values = into + first[group[j]];
    std::nth_element(values, values + rank[j] - 1, into + next[group[j]]);
    out[j + 1] = values[rank[j] - 1];
  }
  return out;
}

}  // namespace

SmokeBuilder::SmokeBuilder(double from, double to, int buckets, int first, int last)
    : from_(from), to_(to), width_((to - from) / buckets), n_(buckets), first_(first), last_(last) {
  reset();
}

void SmokeBuilder::reset() {
  cur_ = -1;
  next_ = from_;  // the first sample opens its bucket
  sent_ = 0;
  answered_ = 0;
  lo_ = UINT32_MAX;
  hi_ = 0;
  odd_.clear();
  out_.assign(static_cast<std::size_t>(last_ - first_), SmokeBucket{});
  for (std::int64_t i = first_; i < last_; ++i) out_[static_cast<std::size_t>(i - first_)].start = round(3, edge(i));
}

bool SmokeBuilder::take(Store::Walk& walk, const Sample* p, const Sample* end) {
  std::size_t need = answered_ + static_cast<std::size_t>(end - p);
  if (counted_.size() < need) counted_.resize(std::max(need, counted_.size() * 2));
  if (!walk.inside() || !(p->ts >= walk.last())) return takeChecked(walk, p, end);
  // The common piece: within the range, and forward in time unless the file is damaged; then
  // every record is kept, and the records of one bucket follow each other. Any step back in
  // time sends the caller to the sorted samples, as a record-by-record check would.
  double prev = walk.last();
  bool ordered = true;
  while (p < end) {
    if (p->ts >= next_) open(p->ts);
    const Sample* stop = std::partition_point(p + 1, end, [next = next_](const Sample& s) { return s.ts < next; });
    ordered &= takeRun(p, stop, prev);
    p = stop;
  }
  if (ordered) walk.kept(prev);
  return ordered;
}

bool SmokeBuilder::takeRun(const Sample* p, const Sample* end, double& prev) {
  // No branch per record: every time is written, and only a counted one moves the end on.
  // Lost probes are the only others a probe writes; a time of another kind sends the run
  // through the record-by-record path.
  std::uint32_t* out = counted_.data() + answered_;
  std::size_t n = 0;
  bool ordered = true, other = false;
  double last = prev;
  std::uint32_t lo = lo_, hi = hi_;
  for (const Sample* q = p; q < end; ++q) {
    ordered &= q->ts >= last;
    last = q->ts;
    float rtt = q->rtt;
    bool counted = rtt3CountedNonNegative(rtt);
    auto t = counted ? std::bit_cast<std::uint32_t>(rtt) : 0u;
    out[n] = t;
    n += counted;
    lo = std::min(lo, counted ? t : lo);
    hi = std::max(hi, t);  // 0 for a lost one
    other |= !counted && Store::realRtt(rtt);
  }
  prev = last;
  if (other) {
    for (; p < end; ++p) takeRtt(p->rtt);
  } else {
    answered_ += n;
    sent_ += end - p;
    lo_ = lo;
    hi_ = hi;
  }
  return ordered;
}

void SmokeBuilder::takeRtt(float rtt) {
  ++sent_;
  if (rtt3CountedNonNegative(rtt)) {
    auto t = std::bit_cast<std::uint32_t>(rtt);
    counted_[answered_++] = t;
    lo_ = std::min(lo_, t);
    hi_ = std::max(hi_, t);
  } else if (Store::realRtt(rtt)) {
    // -0, or a time beyond any count (only a damaged or foreign file holds one).
    if (rtt3Counted(rtt)) {
      counted_[answered_++] = 0;
      lo_ = 0;
    } else {
      odd_.push_back(rtt3(rtt));
    }
  }
}

bool SmokeBuilder::takeChecked(Store::Walk& walk, const Sample* p, const Sample* end) {
  for (; p < end; ++p) {
    double ts = p->ts;
    Store::Walk::Verdict verdict = walk.check(ts);
    if (verdict == Store::Walk::kUnordered) return false;
    if (verdict == Store::Walk::kSkip) continue;
    if (ts >= next_) open(ts);
    takeRtt(p->rtt);
  }
  return true;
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
  cur_ = std::clamp(i, first_, last_ - 1);
  next_ = cur_ + 1 < last_ ? edge(cur_ + 1) : INFINITY;
  sent_ = 0;
  answered_ = 0;
  lo_ = UINT32_MAX;
  hi_ = 0;
  odd_.clear();
}

void SmokeBuilder::close() {
  SmokeBucket& b = out_[static_cast<std::size_t>(cur_ - first_)];
  std::size_t answered = answered_ + odd_.size();
  b.sent = sent_;
  b.lost = sent_ - static_cast<std::int64_t>(answered);
  if (answered == 0) return;
  if (odd_.empty()) {
    auto q = selectRanks(counted_.data(), answered_, lo_, hi_, bins_);
    for (std::size_t j = 0; j < q.size(); ++j) b.q[j] = countedRtt(q[j]);
    return;
  }
  for (std::size_t i = 0; i < answered_; ++i) odd_.push_back(countedRtt(counted_[i]));
  std::sort(odd_.begin(), odd_.end());
  for (std::size_t j = 0; j < b.q.size(); ++j) b.q[j] = odd_[rankOf(answered, kSmokeQuantiles[j]) - 1];
}

SmokeResult SmokeBuilder::finish() {
  if (cur_ >= 0) close();
  cur_ = -1;
  return SmokeResult{from_, to_, width_, std::move(out_)};
}

Result<SmokeResult> Monitor::Smoke(std::int64_t id, double from, double to, int buckets) {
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
  double beforeMem = std::nextafter(mem, -INFINITY);

  // Days of files are counted in pieces of whole buckets, one per processor: each piece reads
  // only its own days (the one it shares with the next piece in part).
  std::size_t pieces = 1;
  if (from < mem) {
    double days = (std::min(to, mem) - from) / 86400;
    pieces = workerCount(static_cast<std::size_t>(std::clamp(days, 1.0, static_cast<double>(buckets))));
  }
  SmokeBuilder grid(from, to, buckets);  // only for the edges of the pieces
  std::vector<SmokeResult> parts(pieces);
  forEachIndex(pieces, [&](std::size_t p, std::size_t) {
    auto first = static_cast<int>(static_cast<std::int64_t>(buckets) * static_cast<std::int64_t>(p) / static_cast<std::int64_t>(pieces));
    auto last = static_cast<int>(static_cast<std::int64_t>(buckets) * static_cast<std::int64_t>(p + 1) / static_cast<std::int64_t>(pieces));
    double a = first == 0 ? from : grid.edge(first);
    double b = last == buckets ? to : std::nextafter(grid.edge(last), -INFINITY);
    SmokeBuilder builder(from, to, buckets, first, last);
    auto take = [&builder](Store::Walk& walk, const Sample* s, const Sample* end) { return builder.take(walk, s, end); };
    if (a < mem) {
      double fileTo = std::min(b, beforeMem);
      if (!st_->WalkFiles(id, a, fileTo, take)) {
        builder.reset();  // files out of time order: the sorted samples instead
        Store::WalkList(st_->Read(id, a, fileTo), take);
      }
    }
    auto lo = std::lower_bound(held.begin(), held.end(), a, [](const Sample& s, double t) { return s.ts < t; });
    auto hi = std::upper_bound(held.begin(), held.end(), b, [](double t, const Sample& s) { return t < s.ts; });
    if (lo < hi) Store::WalkList({lo, hi}, take);
    parts[p] = builder.finish();
  });

  SmokeResult out{from, to, (to - from) / buckets, {}};
  out.buckets.reserve(static_cast<std::size_t>(buckets));
  for (SmokeResult& part : parts) out.buckets.insert(out.buckets.end(), part.buckets.begin(), part.buckets.end());
  return out;
}

}  // namespace zozuv
