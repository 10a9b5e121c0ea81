#pragma once
// A reader/writer lock that counts its exclusive locks. Whatever is derived from the guarded
// state under a shared lock stays valid for as long as the count has not moved, since every
// change of that state happens under an exclusive lock: a cache keyed by the count can never
// be stale, and no writer has to remember to invalidate it.
#include <atomic>
#include <cstdint>
#include <shared_mutex>

namespace zozuv {

class CountingSharedMutex {
 public:
  void lock() {
    mu_.lock();
    writes_.fetch_add(1, std::memory_order_relaxed);
  }
  bool try_lock() {
    if (!mu_.try_lock()) return false;
    writes_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  void unlock() { mu_.unlock(); }
  void lock_shared() { mu_.lock_shared(); }
  bool try_lock_shared() { return mu_.try_lock_shared(); }
  void unlock_shared() { mu_.unlock_shared(); }

  // Exclusive locks taken so far; stable while the caller holds the lock in either mode.
  std::uint64_t writes() const { return writes_.load(std::memory_order_relaxed); }

 private:
  std::shared_mutex mu_;
  std::atomic<std::uint64_t> writes_{0};
};

}  // namespace zozuv
