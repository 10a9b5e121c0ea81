// pingOnce: name cache, then the shared ICMP engine, else the ping command.
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

#include "monitor/probe/icmp.h"
#include "monitor/probe/probe.h"

namespace zozuv {

std::string_view echoPayload() {
  static constexpr std::string_view kPayload = "Zozuv-Vododov-Zozuv-Vododov-Zozu";
  static_assert(kPayload.size() == 32);
  return kPayload;
}

IcmpEngine* sharedIcmpEngine() {
  // Never destroyed: probes may run on other threads until the process ends.
  static std::atomic<IcmpEngine*> engine{nullptr};
  static std::mutex mu;
  static std::chrono::steady_clock::time_point retryAt{};
  if (IcmpEngine* e = engine.load(std::memory_order_acquire)) return e;
  std::lock_guard lock(mu);
  if (IcmpEngine* e = engine.load(std::memory_order_acquire)) return e;
  auto now = std::chrono::steady_clock::now();
  if (now < retryAt) return nullptr;
  auto opened = openIcmpEngine();
  if (!opened) {
    retryAt = now + std::chrono::minutes(1);
    return nullptr;
  }
  IcmpEngine* e = opened->release();
  engine.store(e, std::memory_order_release);
  return e;
}

double pingOnce(const std::string& host, int timeoutMs) {
  Resolved r = resolve4(host);
  if (!r.ok) return NAN;
  if (r.v6only || !r.addr) return pingExec(host, timeoutMs);
  IcmpEngine* engine = sharedIcmpEngine();
  if (!engine) return pingExec(host, timeoutMs);
  EchoResult reply = engine->echo(*r.addr, timeoutMs);
  if (reply.status != EchoStatus::success) return NAN;
  return static_cast<double>(reply.rttMs);
}

}  // namespace zozuv
