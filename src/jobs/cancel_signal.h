#pragma once
// A one-shot cancellation event: once raised it stays raised and wakes every task waiting on
// it. Workers test it without blocking between units of work, or wait on it together with a
// timer (a trace waits for its next round this way).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zozuv {

class CancelSignal {
 public:
  CancelSignal() = default;
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  // Raises the signal and wakes every waiter. True for the call that raised it, false when it
  // was already raised.
  bool raise();

  // Never blocks.
  bool raised() const { return raised_.load(std::memory_order_acquire); }

  // Waits until the signal is raised or `d` has passed on the monotonic clock; true when the
  // signal was raised. A raised signal returns at once, also for a zero or negative `d`.
  bool waitFor(std::chrono::steady_clock::duration d) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::atomic<bool> raised_{false};
};

}  // namespace zozuv
