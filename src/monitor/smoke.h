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
// A builder may fill only the buckets [first, last) of the period, for the samples of their
// time: the period is then counted in pieces side by side, each piece's buckets as the whole
// period's builder would count them.
class SmokeBuilder {
 public:
  SmokeBuilder(double from, double to, int buckets) : SmokeBuilder(from, to, buckets, 0, buckets) {}
  SmokeBuilder(double from, double to, int buckets, int first, int last);

  // Takes the records of [p, end) that walk keeps, in time order; false when they go back in
  // time (the caller starts over with sorted samples after reset()).
  bool take(Store::Walk& walk, const Sample* p, const Sample* end);
  // One kept sample; NaN is a lost probe.
  void takeOne(double ts, float rtt);
  // Forgets every sample taken.
  void reset();
  // The figures of the buckets [first, last).
  SmokeResult finish();

  // The start of bucket i (infinity for the end of the last).
  double edge(std::int64_t i) const { return i >= n_ ? INFINITY : from_ + static_cast<double>(i) * width_; }
 private:
  // Takes the records of [p, end), all kept and all of the current bucket; whether they go
  // forward in time from prev on (prev becomes the last one's time).
  bool takeRun(const Sample* p, const Sample* end, double& prev);
  // Takes one kept record's round-trip time into the current bucket.
  void takeRtt(float rtt);
  // take() for a piece that walk must check record by record.
  bool takeChecked(Store::Walk& walk, const Sample* p, const Sample* end);
  // Moves on to the bucket of ts (at or after the current one).
  void open(double ts);
  // Writes the figures of the current bucket.
  void close();

  double from_, to_, width_;
  std::int64_t n_;
  std::int64_t first_, last_;
  std::int64_t cur_ = 0;
  double next_ = 0;  // the start of the bucket after cur_
  std::int64_t sent_ = 0;
  // The answered times of cur_ as the bits of their floats: all are +0 or more, so the bits
  // order as the times do, and so do the times rounded to 3 decimals. The quantiles are picked
  // on the bits, and only the picked ones are rounded.
  std::vector<std::uint32_t> counted_;
  std::size_t answered_ = 0;            // of them, how many are set
  std::uint32_t lo_ = UINT32_MAX, hi_ = 0;  // the smallest and the largest of them
  std::vector<double> odd_;             // answered times of cur_ too large for a count (or -0)
  std::vector<std::uint32_t> bins_;     // scratch of the quantile selection
  std::vector<SmokeBucket> out_;
};

}  // namespace zozuv
