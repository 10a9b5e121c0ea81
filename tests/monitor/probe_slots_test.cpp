#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>

#include "monitor/probe_slots.h"

namespace zozuv {
namespace {

// Every probe waits until the slots are full (or no host is left to start), so the largest
// number in flight shows both that probes overlap and that they never exceed the slots. The
// same slots serve every round: workers kept from a larger round take part in a smaller one
// only as far as it has hosts, and come back for a larger one again.
TEST(ProbeSlots, FillsEverySlotButNoMoreAndKeepsPositions) {
  ProbeSlots slots(64);
  for (std::size_t hosts : {200u, 64u, 5u, 1u, 0u, 130u}) {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t inFlight = 0, started = 0, most = 0;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < hosts; ++i) names.push_back(std::to_string(i));

    auto probe = [&](const std::string& host, int timeoutMs) -> double {
      std::unique_lock lock(mu);
      ++inFlight;
      ++started;
      most = std::max(most, inFlight);
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return inFlight >= 64 || started == hosts; });
      --inFlight;
      return std::stoi(host) % 7 == 0 ? NAN : std::stoi(host) + timeoutMs / 1000.0;
    };
    auto got = slots.run(names, 250, probe);

    ASSERT_EQ(got.size(), hosts);
    EXPECT_EQ(most, std::min<std::size_t>(hosts, 64)) << hosts << " hosts";
    for (std::size_t i = 0; i < hosts; ++i) {
      if (i % 7 == 0) {
        EXPECT_TRUE(std::isnan(got[i])) << i;
      } else {
        EXPECT_FLOAT_EQ(got[i], static_cast<float>(i + 0.25)) << i;
      }
    }
  }
}

}  // namespace
}  // namespace zozuv
