#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "monitor/sample_buffer.h"

namespace zozuv {
namespace {

void expectSame(const SampleBuffer& buf, const std::deque<Sample>& want) {
  ASSERT_EQ(buf.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(double(buf[i].ts), double(want[i].ts)) << "at " << i;
    ASSERT_EQ(float(buf[i].rtt), float(want[i].rtt)) << "at " << i;
  }
}

// Pushes and drops across many chunk boundaries and compares with a plain deque.
TEST(SampleBuffer, BehavesLikeAQueueAcrossChunks) {
  SampleBuffer buf;
  std::deque<Sample> want;
  double ts = 0;
  const std::pair<int, double> steps[] = {
      // (samples to push, drop those below this many seconds before the newest)
      {1000, 400}, {5, 0}, {340, 1e9}, {2000, 341}, {1, 682}, {3000, 1},
  };
  for (const auto& [push, keep] : steps) {
    for (int i = 0; i < push; ++i) {
      Sample s{ts, static_cast<float>(ts / 3)};
      ts += 1;
      buf.push_back(s);
      want.push_back(s);
    }
    double cut = ts - 1 - keep;
    buf.dropBefore(cut);
    while (!want.empty() && want.front().ts < cut) want.pop_front();
    expectSame(buf, want);
  }
  EXPECT_EQ(double(buf.front().ts), double(want.front().ts));
  EXPECT_EQ(double(buf.back().ts), ts - 1);
}

TEST(SampleBuffer, AppendFillsChunksLikePushBack) {
  std::vector<Sample> block;
  for (int i = 0; i < 1500; ++i) block.push_back({double(i), float(i) / 2});
  const std::size_t sizes[] = {0, 1, 340, 341, 342, 1500};
  for (std::size_t pre : {0, 5, 341}) {
    for (std::size_t n : sizes) {
      SampleBuffer buf;
      std::deque<Sample> pushed;
      for (std::size_t i = 0; i < pre; ++i) {
        buf.push_back({double(i) - 1000, 0});
        pushed.push_back({double(i) - 1000, 0});
      }
      buf.append(block.data(), n);
      pushed.insert(pushed.end(), block.begin(), block.begin() + static_cast<long>(n));
      expectSame(buf, pushed);
      buf.dropBefore(100);
      while (!pushed.empty() && pushed.front().ts < 100) pushed.pop_front();
      expectSame(buf, pushed);
    }
  }
}

TEST(SampleBuffer, EmptiesAndRefills) {
  SampleBuffer buf;
  for (int i = 0; i < 700; ++i) buf.push_back({double(i), NAN});
  buf.dropBefore(1e9);
  EXPECT_TRUE(buf.empty());
  buf.push_back({5, 1.5f});
  ASSERT_EQ(buf.size(), 1u);
  EXPECT_EQ(double(buf[0].ts), 5);
  buf.clear();
  EXPECT_TRUE(buf.empty());
  buf.dropBefore(1e9);  // nothing to drop is fine
  EXPECT_TRUE(buf.empty());
}

TEST(SampleBuffer, KeepsNaNAsLost) {
  SampleBuffer buf;
  buf.push_back({1, NAN});
  EXPECT_TRUE(std::isnan(buf[0].rtt));
}

}  // namespace
}  // namespace zozuv
