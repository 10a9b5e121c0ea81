#pragma once
// How every view and report takes a round-trip time: the float32 value widened to double and
// rounded to 3 decimals (halves away from zero) before any sum, minimum or maximum.
#include <cmath>
#include <cstdint>

namespace zozuv {

// Exactly round(3, rtt) of common/clock.h (10^3 is exact). It runs once per sample in every
// view, report and start-up, so it avoids both pow() and the library call of std::round.
[[gnu::always_inline]] inline double rtt3(float rtt) {
  double y = static_cast<double>(rtt) * 1000.0;
  if (!(std::fabs(y) < 4503599627370496.0)) return std::round(y) / 1000.0;  // 2^52: whole, or not finite
  auto i = static_cast<std::int64_t>(y);
  double frac = y - static_cast<double>(i);  // exact below 2^52
  if (frac >= 0.5) {
    ++i;
  } else if (frac <= -0.5) {
    --i;
  }
  return static_cast<double>(i) / 1000.0;
}

}  // namespace zozuv
