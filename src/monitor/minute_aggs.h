#pragma once
// A target's minute aggregates of the last 7 days 1 h in ascending minute order, kept in six
// bytes per minute: a week of them then costs less than a sixth of the raw samples they sum.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "monitor/rtt.h"

namespace zozuv {

// One minute of one target.
struct minAgg {
  std::int64_t M = 0;   // floor(ts / 60)
  std::int32_t N = 0;   // probes
  std::int32_t NL = 0;  // lost probes
  // The sum of the answered round-trip times, each rounded to 3 decimals: exactly K
  // thousandths of a millisecond, plus `odd`, the sum of the times too large to be counted in
  // thousandths (see rtt3Counted).
  std::int64_t K = 0;
  double odd = 0;

  double Sum() const { return static_cast<double>(K) / 1000 + odd; }
  // Counts one probe of this minute; NaN is a lost probe.
  void add(float rtt) {
    ++N;
    if (std::isnan(rtt)) {
      ++NL;
    } else if (rtt3Counted(rtt)) {
      K += rtt3Thousandths(rtt);
    } else {
      odd += rtt3(rtt);
    }
  }
};

class MinuteAggs {
 public:
  std::size_t size() const { return packed_.size() + (open_ ? 1 : 0); }
  bool empty() const { return !open_; }
  void clear();

  // Counts one probe of minute m. A minute before the newest one (the clock went back) is not
  // counted, so the minutes stay ascending.
  void add(std::int64_t m, float rtt);
  // Appends a whole minute after the newest one; an earlier or equal minute is ignored.
  void push_back(const minAgg& a);
  // Drops aggregates from the oldest on while their minute starts (M × 60) before ts.
  void dropBefore(double ts);

  minAgg front() const;
  const minAgg& back() const { return newest_; }  // only when not empty
  // The minute of aggregate i (0 the oldest); walks from the oldest, so O(i).
  std::int64_t minute(std::size_t i) const;
  // Calls f(const minAgg&) on every aggregate, oldest first.
  template <class F>
  void forEach(F f) const;
  std::vector<minAgg> list() const;

 private:
  // A closed minute in 48 bits: minutes since the previous aggregate (6 bits), N (7), NL (7)
  // and K (28, at most about 268 seconds a minute). A minute that does not fit (N = 0 here)
  // lives whole in wide_. Three 16-bit words keep the record at six bytes.
  struct Packed {
    std::uint16_t w[3];
    std::uint64_t bits() const { return w[0] | std::uint64_t{w[1]} << 16 | std::uint64_t{w[2]} << 32; }
    unsigned gap() const { return bits() & 63; }
    std::int32_t n() const { return (bits() >> 6) & 127; }
    std::int32_t nl() const { return (bits() >> 13) & 127; }
    std::int64_t k() const { return static_cast<std::int64_t>(bits() >> 20); }
    bool wide() const { return n() == 0; }
  };
  static_assert(sizeof(Packed) == 6);

  void close();  // moves the newest minute into packed_

  std::deque<Packed> packed_;  // every minute but the newest, oldest first
  std::deque<minAgg> wide_;    // the minutes of packed_ that did not fit, in the same order
  std::int64_t frontM_ = 0;    // minute of packed_.front()
  std::int64_t backM_ = 0;     // minute of packed_.back()
  minAgg newest_;              // the newest minute, still counting
  bool open_ = false;          // whether newest_ holds one (false only when empty)
};

template <class F>
void MinuteAggs::forEach(F f) const {
  std::int64_t m = frontM_;
  auto wide = wide_.begin();
  bool first = true;
  for (const Packed& p : packed_) {
    if (p.wide()) {
      m = wide->M;
      f(*wide++);
    } else {
      if (!first) m += p.gap();
      f(minAgg{m, p.n(), p.nl(), p.k(), 0});
    }
    first = false;
  }
  if (open_) f(newest_);
}

}  // namespace zozuv
