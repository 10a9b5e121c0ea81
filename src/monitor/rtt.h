#pragma once
// How every view and report takes a round-trip time: the float32 value widened to double and
// rounded to 3 decimals (halves away from zero) before any sum, minimum or maximum.
#include <bit>
#include <cmath>
#include <cstdint>

namespace zozuv {

// The round-trip time in whole thousandths of a millisecond, halves away from zero; only for
// |rtt| below 2^52 / 1000 (every real time), see rtt3Exact.
[[gnu::always_inline]] inline std::int64_t rtt3Thousandths(float rtt) {
  // rtt × 1000 is exact (24 significant bits times 7) and so has at most 31 significant bits;
  // then |y| + 0.5 is exact as well, or rounded only while below 1, so its whole part is |y|
  // rounded with halves up. Checked against the test of the fraction for every float.
  double y = static_cast<double>(rtt) * 1000.0;
  auto i = static_cast<std::int64_t>(std::fabs(y) + 0.5);
  return y < 0 ? -i : i;
}

// True when rtt3Thousandths holds the exact rounding of rtt (finite and below 2^52 / 1000).
[[gnu::always_inline]] inline bool rtt3Exact(float rtt) {
  return std::fabs(static_cast<double>(rtt) * 1000.0) < 4503599627370496.0;
}

// True when a time goes into a sum of whole thousandths: below 2^32 of them (about 71 minutes),
// so that even 2^31 such times add up without overflow. Every time a probe measures does; a
// larger one (only a damaged or foreign sample file holds one) is summed as a double apart.
inline constexpr float kRtt3CountedLimit = 4294967.0f;
[[gnu::always_inline]] inline bool rtt3Counted(float rtt) { return std::fabs(rtt) < kRtt3CountedLimit; }

// rtt3Counted for a time of +0 or more, tested on the bits: cheaper than comparing floats in
// the loops that take a week of samples. False for -0, negatives and lost probes (NaN).
[[gnu::always_inline]] inline bool rtt3CountedNonNegative(float rtt) {
  // Floats of +0 or more sort as their bits do.
  return std::bit_cast<std::uint32_t>(rtt) < std::bit_cast<std::uint32_t>(kRtt3CountedLimit);
}

// rtt3Thousandths of a time for which rtt3CountedNonNegative holds, in fewer steps.
[[gnu::always_inline]] inline std::int64_t rtt3ThousandthsNonNegative(float rtt) {
  return static_cast<std::int64_t>(static_cast<double>(rtt) * 1000.0 + 0.5);
}

// Exactly round(3, rtt) of common/clock.h (10^3 is exact). It runs once per sample in every
// view, report and start-up, so it avoids both pow() and the library call of std::round.
[[gnu::always_inline]] inline double rtt3(float rtt) {
  if (!rtt3Exact(rtt)) return std::round(static_cast<double>(rtt) * 1000.0) / 1000.0;  // whole, or not finite
  return static_cast<double>(rtt3Thousandths(rtt)) / 1000.0;
}

}  // namespace zozuv
