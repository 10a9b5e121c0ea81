#pragma once
// The distribution of one target's round-trip times over a period cut into buckets of equal
// length: per bucket the probes sent and lost and the exact quantiles of the answered times
// (nearest rank over their values rounded to 3 decimals). The samples are taken one by one in
// time order, so a month of them is never held at once: only the bucket being filled is.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/store.h"

namespace zozuv {

// The quantiles of a bucket, in percent, in the order of SmokeBucket::q.
inline constexpr std::array<int, 7> kSmokeQuantiles{0, 10, 25, 50, 75, 90, 100};

struct SmokeBucket {
  double start = 0;  // rounded to 3 decimals
  std::int64_t sent = 0, lost = 0;
  std::array<double, 7> q{NAN, NAN, NAN, NAN, NAN, NAN, NAN};  // NaN when nothing was answered
};

struct SmokeResult {
  double from = 0, to = 0, width = 0;
  std::vector<SmokeBucket> buckets;
};

// Bucket i holds the samples with from + i × width <= ts < from + (i + 1) × width, the last
// one up to and including to; samples outside [from, to] are the caller's to leave out.
class SmokeBuilder {
 public:
  SmokeBuilder(double from, double to, int buckets);

  // Takes the records of [p, end) that walk keeps, in time order; false when walk finds them
  // out of order (the caller starts over with sorted samples after reset()).
  bool take(Store::Walk& walk, const Sample* p, const Sample* end);
  // One kept sample; NaN is a lost probe.
  void takeOne(double ts, float rtt);
  // Forgets every sample taken.
  void reset();
  SmokeResult finish();

 private:
  double edge(std::int64_t i) const { return i >= n_ ? INFINITY : from_ + static_cast<double>(i) * width_; }
  // Moves on to the bucket of ts (at or after the current one).
  void open(double ts);
  // Writes the figures of the current bucket.
  void close();

  double from_, to_, width_;
  std::int64_t n_;
  std::int64_t cur_ = 0;
  double next_ = 0;  // the start of the bucket after cur_
  std::int64_t sent_ = 0;
  std::vector<std::uint32_t> counted_;  // answered times of cur_ in thousandths
  std::size_t answered_ = 0;            // of them, how many are set
  std::vector<double> odd_;             // answered times of cur_ too large for a count (or -0)
  std::vector<std::uint32_t> bins_;     // scratch of the quantile selection
  std::vector<SmokeBucket> out_;
};

}  // namespace zozuv
