#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/parallel.h"

namespace zozuv {
namespace {

TEST(ForEachIndex, CallsEveryIndexOnceWithAWorkerOfItsOwn) {
  for (std::size_t n : {0u, 1u, 2u, 7u, 1000u}) {
    std::vector<std::atomic<int>> calls(n);
    std::size_t workers = workerCount(n);
    EXPECT_GE(workers, 1u) << n;
    EXPECT_LE(workers, std::max<std::size_t>(n, 1)) << n;
    std::vector<std::atomic<int>> busy(workers);  // each worker runs one call at a time
    std::atomic<bool> overlap{false};
    forEachIndex(n, [&](std::size_t i, std::size_t w) {
      EXPECT_LT(i, n);
      EXPECT_LT(w, workers);
      if (busy[w].fetch_add(1) != 0) overlap = true;
      calls[i].fetch_add(1);
      busy[w].fetch_sub(1);
    });
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(calls[i].load(), 1) << "index " << i << " of " << n;
    EXPECT_FALSE(overlap) << n;
  }
}

TEST(ForEachIndex, RunsOnAsManyThreadsAsItHasWorkers) {
  // Each call waits (bounded, so that a failure cannot hang the test) until as many threads as
  // there are workers have arrived, so one thread alone would not get past its first call.
  const std::size_t workers = workerCount(100);
  std::mutex mu;
  std::set<std::thread::id> seen;
  forEachIndex(100, [&](std::size_t, std::size_t) {
    {
      std::lock_guard lock(mu);
      seen.insert(std::this_thread::get_id());
    }
    for (int k = 0; k < 2000; ++k) {
      {
        std::lock_guard lock(mu);
        if (seen.size() >= workers) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_EQ(seen.size(), workers);
  EXPECT_TRUE(seen.contains(std::this_thread::get_id())) << "the calling thread works too";
}

TEST(ForEachIndex, AnExceptionOfACallReachesTheCallerAfterEveryThreadEnded) {
  std::atomic<int> running{0};
  EXPECT_THROW(forEachIndex(50,
                            [&](std::size_t i, std::size_t) {
                              running.fetch_add(1);
                              std::this_thread::sleep_for(std::chrono::microseconds(100));
                              running.fetch_sub(1);
                              if (i == 3) throw std::runtime_error("piece 3");
                            }),
               std::runtime_error);
  EXPECT_EQ(running.load(), 0);
}

}  // namespace
}  // namespace zozuv
