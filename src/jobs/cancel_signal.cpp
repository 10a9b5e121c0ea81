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
  auto isRaised = [this] { return raised_.load(std::memory_order_acquire); };
  std::unique_lock lock(mu_);
  // The deadline is now + d: a wait of centuries would overflow it, so it waits for the raise alone.
  if (d > std::chrono::hours(24 * 365 * 100)) {
    cv_.wait(lock, isRaised);
    return true;
  }
  return cv_.wait_for(lock, d, isRaised);
}

}  // namespace zozuv
