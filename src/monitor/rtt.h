#pragma once
// How every view and report takes a round-trip time: the float32 value widened to double and
// rounded to 3 decimals (halves away from zero) before any sum, minimum or maximum.
#include <cmath>
#include <cstdint>

namespace zozuv {

// The round-trip time in whole thousandths of a millisecond, halves away from zero; only for
// |rtt| below 2^52 / 1000 (every real time), see rtt3Exact.
[[gnu::always_inline]] inline std::int64_t rtt3Thousandths(float rtt) {
  double y = static_cast<double>(rtt) * 1000.0;
  auto i = static_cast<std::int64_t>(y);
  double frac = y - static_cast<double>(i);  // exact below 2^52
  if (frac >= 0.5) {
    ++i;
  } else if (frac <= -0.5) {
    --i;
  }
  return i;
}

// True when rtt3Thousandths holds the exact rounding of rtt (finite and below 2^52 / 1000).
[[gnu::always_inline]] inline bool rtt3Exact(float rtt) {
  return std::fabs(static_cast<double>(rtt) * 1000.0) < 4503599627370496.0;
}

// True when a time goes into a sum of whole thousandths: below 2^32 of them (about 71 minutes),
// so that even 2^31 such times add up without overflow. Every time a probe measures does; a
// larger one (only a damaged or foreign sample file holds one) is summed as a double apart.
[[gnu::always_inline]] inline bool rtt3Counted(float rtt) { return std::fabs(rtt) < 4294967.0f; }

// Exactly round(3, rtt) of common/clock.h (10^3 is exact). It runs once per sample in every
// view, report and start-up, so it avoids both pow() and the library call of std::round.
[[gnu::always_inline]] inline double rtt3(float rtt) {
  if (!rtt3Exact(rtt)) return std::round(static_cast<double>(rtt) * 1000.0) / 1000.0;  // whole, or not finite
  return static_cast<double>(rtt3Thousandths(rtt)) / 1000.0;
}

}  // namespace zozuv
