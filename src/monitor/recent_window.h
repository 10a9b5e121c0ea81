#pragma once
// The dashboard's figures of one target over its newest samples (at most 300), kept as the
// samples arrive and leave, so a dashboard reply never walks them: the count of lost probes,
// the sum of the answered round-trip times in whole thousandths (each rounded to 3 decimals
// first, so the sum is exact) and the smallest and largest of them through two monotonic
// queues. Every change costs O(1), amortized.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "monitor/rtt.h"

namespace zozuv {

class RecentWindow {
 public:
  static constexpr std::size_t kSize = 300;

  // A new newest sample; the oldest one leaves when the window is full. NaN is a lost probe.
  void push(float rtt);
  // Lets the oldest samples leave until at most n remain (the raw samples were trimmed).
  void keepNewest(std::size_t n);
  void clear() { keepNewest(0); }

  std::size_t sent() const { return count_; }
  std::size_t lost() const { return lost_; }
  std::size_t answered() const { return count_ - lost_; }
  // The round-trip time of sample i of the window, 0 being the oldest; i < sent().
  float at(std::size_t i) const { return ring_[(next_ + kSize - count_ + i) % kSize]; }
  float newest() const { return at(count_ - 1); }

  // True when every answered time of the window is counted in thousandths (all but absurd
  // values, see rtt3Counted); the figures below hold only then.
  bool exact() const { return odd_ == 0; }
  // Sum, smallest and largest of the answered times in thousandths; with no answered sample
  // the sum is 0 and the smallest and largest are meaningless.
  std::int64_t sumThousandths() const { return sum_; }
  std::int64_t minThousandths() const { return valueOf(min_.front()); }
  std::int64_t maxThousandths() const { return valueOf(max_.front()); }

  // The ways a time counts.
  static bool lostProbe(float rtt) { return std::isnan(rtt); }
  static bool countable(float rtt) { return !lostProbe(rtt) && rtt3Counted(rtt); }

 private:
  // Ring positions of samples, in a ring of kSize themselves: a queue never holds more than
  // the window.
  class PosQueue {
   public:
    bool empty() const { return size_ == 0; }
    std::size_t front() const { return pos_[head_]; }
    std::size_t back() const { return pos_[(head_ + size_ - 1) % kSize]; }
    void push_back(std::size_t p) { pos_[(head_ + size_++) % kSize] = static_cast<std::uint16_t>(p); }
    void pop_back() { --size_; }
    void pop_front() {
      head_ = (head_ + 1) % kSize;
      --size_;
    }

   private:
    std::uint16_t pos_[kSize];
    std::uint16_t head_ = 0, size_ = 0;
  };

  std::int64_t valueOf(std::size_t pos) const { return rtt3Thousandths(ring_[pos]); }
  void dropOldest();

  float ring_[kSize];
  std::size_t next_ = 0;  // where the next sample goes; the window ends just before it
  std::size_t count_ = 0, lost_ = 0, odd_ = 0;
  std::int64_t sum_ = 0;
  // Positions of countable samples with strictly ascending (min_) or descending (max_) values,
  // from the oldest on: the front of each is the window's smallest or largest.
  PosQueue min_, max_;
};

}  // namespace zozuv
