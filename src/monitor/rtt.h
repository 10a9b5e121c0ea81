#pragma once
// How every view and report takes a round-trip time: the float32 value widened to double and
// rounded to 3 decimals before any sum, minimum or maximum.
#include "common/clock.h"

namespace zozuv {

inline double rtt3(float rtt) { return round(3, static_cast<double>(rtt)); }

}  // namespace zozuv
