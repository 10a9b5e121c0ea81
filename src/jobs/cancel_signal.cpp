#include "jobs/cancel_signal.h"

namespace zozuv {

bool CancelSignal::raise() {
  {
    // Set under the lock, so a waiter cannot test the flag and then miss the wake-up.
    std::lock_guard lock(mu_);
    if (raised_.exchange(true, std::memory_order_acq_rel)) return false;
  }
  cv_.notify_all();
  return true;
}

bool CancelSignal::waitFor(std::chrono::steady_clock::duration d) const {
  if (raised()) return true;
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [this] { return raised_.load(std::memory_order_acquire); });
}

}  // namespace zozuv
