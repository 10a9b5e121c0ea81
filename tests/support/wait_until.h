#pragma once
// Waiting on a condition instead of sleeping a fixed time.
#include <chrono>
#include <functional>
#include <thread>

namespace zozuv {

// Polls until `done` holds, for at most `cap` (a generous bound, not a timing check).
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds cap = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + cap;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace zozuv
