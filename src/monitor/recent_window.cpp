#include "monitor/recent_window.h"

namespace zozuv {

void RecentWindow::push(float rtt) {
  if (count_ == kSize) dropOldest();
  std::size_t pos = next_;
  ring_[pos] = rtt;
  next_ = (next_ + 1) % kSize;
  ++count_;
  if (lostProbe(rtt)) {
    ++lost_;
    return;
  }
  if (!countable(rtt)) {
    ++odd_;
    return;
  }
  std::int64_t v = rtt3Thousandths(rtt);
  sum_ += v;
  // A newer sample at least as small (large) outlives every older one that is not smaller
  // (larger), so those can never again be the window's smallest (largest).
  while (!min_.empty() && valueOf(min_.back()) >= v) min_.pop_back();
  min_.push_back(pos);
  while (!max_.empty() && valueOf(max_.back()) <= v) max_.pop_back();
  max_.push_back(pos);
}

void RecentWindow::keepNewest(std::size_t n) {
  while (count_ > n) dropOldest();
}

void RecentWindow::dropOldest() {
  std::size_t pos = (next_ + kSize - count_) % kSize;
  --count_;
  float rtt = ring_[pos];
  if (lostProbe(rtt)) {
    --lost_;
  } else if (!countable(rtt)) {
    --odd_;
  } else {
    sum_ -= rtt3Thousandths(rtt);
    // Each queue holds positions of the window only, so the oldest sample can only be a front.
    if (!min_.empty() && min_.front() == pos) min_.pop_front();
    if (!max_.empty() && max_.front() == pos) max_.pop_front();
  }
}

}  // namespace zozuv
