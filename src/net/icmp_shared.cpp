// The process-wide ICMP engine and the payload every echo request carries.
#include <atomic>
#include <chrono>
#include <mutex>

#include "net/icmp.h"

namespace zozuv {

std::string_view echoPayload() {
  static constexpr std::string_view kPayload = "Zozuv-Vododov-Zozuv-Vododov-Zozu";
  static_assert(kPayload.size() == 32);
  return kPayload;
}

namespace {

struct SharedEngine {
  std::atomic<IcmpEngine*> engine{nullptr};
  std::mutex mu;
  std::chrono::steady_clock::time_point retryAt{};
};

IcmpEngine* sharedEngine(SharedEngine& shared, IcmpFamily family) {
  auto& [engine, mu, retryAt] = shared;
  if (IcmpEngine* e = engine.load(std::memory_order_acquire)) return e;
  std::lock_guard lock(mu);
  if (IcmpEngine* e = engine.load(std::memory_order_acquire)) return e;
  auto now = std::chrono::steady_clock::now();
  if (now < retryAt) return nullptr;
  auto opened = openIcmpEngine({}, family);
  if (!opened) {
    retryAt = now + std::chrono::minutes(1);
    return nullptr;
  }
  IcmpEngine* e = opened->release();
  engine.store(e, std::memory_order_release);
  return e;
}

}  // namespace

// Never destroyed: probes may run on other threads until the process ends.
IcmpEngine* sharedIcmpEngine() {
  static SharedEngine* shared = new SharedEngine;
  return sharedEngine(*shared, IcmpFamily::v4);
}

IcmpEngine* sharedIcmp6Engine() {
  static SharedEngine* shared = new SharedEngine;
  return sharedEngine(*shared, IcmpFamily::v6);
}

}  // namespace zozuv
