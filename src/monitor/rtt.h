#pragma once
// How every view and report takes a round-trip time: the float32 value widened to double and
// rounded to 3 decimals before any sum, minimum or maximum.
#include <cmath>

namespace zozuv {

// Exactly round(3, rtt) of common/clock.h (10^3 is exact), written out because it runs once
// per sample and pow() would dominate the loops.
inline double rtt3(float rtt) { return std::round(static_cast<double>(rtt) * 1000.0) / 1000.0; }

}  // namespace zozuv
