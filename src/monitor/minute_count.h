#pragma once
// Counting runs of records into minute aggregates, the loop that takes a week of samples at
// start: each record of a run is looked at once, and the minute after the open one opens
// without a division. Records it cannot take (out of order, an odd time, a gap of a minute or
// more) are left to the caller, who takes them one at a time.
#include <cmath>
#include <cstdint>

#include "monitor/minute_aggs.h"
#include "storage/types.h"

namespace zozuv {

// The open minute of a build, the bounds that surely hold its time stamps, and the time stamp
// of the record counted last.
struct MinuteCount {
  minAgg cur;            // the open minute, still counting
  bool bounded = false;  // whether [lo, hi) holds: known only for times a clock gives
  double lo = 0, hi = 0;
  double prev = -INFINITY;

  // Opens minute m, the minute of a record at ts, and counts nothing yet.
  void open(std::int64_t m, double ts) {
    cur = minAgg{m};
    // A millisecond of margin covers the rounding of ts / 60 up to far beyond this century.
    bounded = std::fabs(ts) < 1e12;
    lo = bounded ? static_cast<double>(m) * 60 + 0.001 : 0;
    hi = bounded ? static_cast<double>(m + 1) * 60 - 0.001 : 0;
  }
  // Whether a record at ts surely lies in the open minute.
  bool holds(double ts) const { return bounded && ts >= lo && ts < hi; }
  // When ts surely lies in the minute after the open one: closes the open one into `closed`,
  // opens that one and says true.
  bool next(double ts, MinuteAggs& closed) {
    if (!bounded) return false;
    double nlo = static_cast<double>(cur.M + 1) * 60 + 0.001, nhi = static_cast<double>(cur.M + 2) * 60 - 0.001;
    if (!(ts >= nlo && ts < nhi)) return false;
    closed.push_back(cur);
    cur = minAgg{cur.M + 1};
    lo = nlo;
    hi = nhi;
    return true;
  }
};

// Counts the records from p on into c while each one is not older than the one before (c.prev
// for the first), lies in the open minute or the one after it (which then opens, the open one
// going to `closed`), and holds a round-trip time that a minute counts in thousandths or one
// that no probe gives (a lost probe, as Store::Walk::rtt reads it). Returns the first record it
// did not count.
const Sample* countMinutes(MinuteCount& c, const Sample* p, const Sample* end, MinuteAggs& closed);

// The two ways of countMinutes, both always built where the processor allows, so that a test
// can hold them against each other: plain code, and four records at a time with AVX2 (x86-64).
const Sample* countMinutesPlain(MinuteCount& c, const Sample* p, const Sample* end, MinuteAggs& closed);
const Sample* countMinutesWide(MinuteCount& c, const Sample* p, const Sample* end, MinuteAggs& closed);
// Whether this processor runs countMinutesWide.
bool canCountWide();

}  // namespace zozuv
