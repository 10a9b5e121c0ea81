#include "monitor/minute_aggs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "common/clock.h"

namespace zozuv {
namespace {

void expectSame(const MinuteAggs& got, const std::vector<minAgg>& want, const std::string& where) {
  SCOPED_TRACE(where);
  ASSERT_EQ(got.size(), want.size());
  ASSERT_EQ(got.empty(), want.empty());
  std::vector<minAgg> list = got.list();
  ASSERT_EQ(list.size(), want.size());
  for (std::size_t i = 0; i < want.size(); i++) {
    ASSERT_EQ(list[i].M, want[i].M) << i;
    ASSERT_EQ(list[i].N, want[i].N) << i;
    ASSERT_EQ(list[i].NL, want[i].NL) << i;
    ASSERT_EQ(list[i].K, want[i].K) << i;
    ASSERT_TRUE(list[i].odd == want[i].odd || (std::isnan(list[i].odd) && std::isnan(want[i].odd))) << i;
  }
  if (want.empty()) return;
  EXPECT_EQ(got.front().M, want.front().M);
  EXPECT_EQ(got.back().M, want.back().M);
  for (std::size_t i : {std::size_t{0}, want.size() / 2, want.size() - 1}) ASSERT_EQ(got.minute(i), want[i].M) << i;
}

// The packed aggregates against a plain list of whole records: minutes in steps of one to
// hundreds (beyond what the packed step holds), minutes with more probes or a larger sum than
// a packed record holds, negative and absurd times, minutes from before the newest (a clock
// that went back), and trims from the front at random.
TEST(MinuteAggs, AgreesWithPlainRecords) {
  struct Stream {
    const char* name;
    unsigned seed;
    int minutes;
    int mostProbes;     // probes in a minute, 1 to this
    float mostRtt;      // answered times from 0 to this
    int mostGap;        // minutes between two aggregates, 1 to this
    bool odd;           // now and then a negative or absurd time
  };
  const Stream streams[] = {
      {"a probe every 2 s", 1, 3000, 30, 300, 1, false},
      {"gaps and high times", 2, 3000, 60, 5000, 100, false},
      {"too many probes for a packed minute", 3, 500, 300, 50, 3, false},
      {"odd times", 4, 2000, 30, 1000, 2, true},
  };
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name);
    std::mt19937 gen(s.seed);
    std::uniform_real_distribution<double> unit(0, 1);
    MinuteAggs got;
    std::vector<minAgg> want;
    std::int64_t m = 28900000 + static_cast<std::int64_t>(unit(gen) * 1000);
    for (int step = 0; step < s.minutes; step++) {
      m += 1 + static_cast<std::int64_t>(unit(gen) * s.mostGap);
      int probes = 1 + static_cast<int>(unit(gen) * s.mostProbes);
      minAgg a{m};
      for (int p = 0; p < probes; p++) {
        double u = unit(gen);
        float rtt = u < 0.1 ? NAN : static_cast<float>(unit(gen) * s.mostRtt);
        if (s.odd && u > 0.99) rtt = u > 0.995 ? 3e30f : -2.5f;
        got.add(m, rtt);
        a.add(rtt);
        if (unit(gen) < 0.01) got.add(m - 1 - static_cast<std::int64_t>(unit(gen) * 5), 1.0f);  // not counted
      }
      want.push_back(a);
      if (unit(gen) < 0.02) {
        // Drop the aggregates that start before a point within the held span.
        std::size_t cut = static_cast<std::size_t>(unit(gen) * static_cast<double>(want.size()));
        double ts = static_cast<double>(want[cut].M * 60) - (unit(gen) < 0.5 ? 0 : 0.5);
        got.dropBefore(ts);
        std::erase_if(want, [ts](const minAgg& x) { return static_cast<double>(x.M * 60) < ts; });
      }
      expectSame(got, want, "minute " + std::to_string(step));
      if (::testing::Test::HasFatalFailure()) return;
    }
    got.dropBefore(static_cast<double>((m + 1) * 60));
    expectSame(got, {}, "all dropped");
    got.add(m + 5, 2.0f);  // starts afresh
    expectSame(got, {minAgg{m + 5, 1, 0, 2000}}, "after all dropped");
  }
}

// A minute's sum is the exact sum of its times rounded to 3 decimals, kept in thousandths;
// only times beyond whole thousandths go to `odd`.
TEST(MinuteAggs, MinuteSums) {
  struct Case {
    std::vector<float> rtts;
    std::int32_t n, nl;
    std::int64_t k;
    double odd;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {{0.1f, 0.2f}, 2, 0, 300, 0},                  // exactly 0.3, where adding doubles gives 0.30000000000000004
      {{0.0005f, NAN, 0.0004f}, 3, 1, 1, 0},         // 0.0005f lies just above the half
      {{5000.0f, 5000.0f, NAN, NAN}, 4, 2, 10000000, 0},
      {{-2.5f, 1.0f}, 2, 0, -1500, 0},               // a negative time from a damaged file still sums
      {{3e30f, 1.0f}, 2, 0, 1000, round(3, static_cast<double>(3e30f))},  // beyond thousandths
      {{inf, 2.0f}, 2, 0, 2000, HUGE_VAL},
  };
  for (const Case& c : cases) {
    minAgg a{7};
    for (float r : c.rtts) a.add(r);
    EXPECT_EQ(a.N, c.n);
    EXPECT_EQ(a.NL, c.nl);
    EXPECT_EQ(a.K, c.k);
    EXPECT_EQ(a.odd, c.odd);
    EXPECT_EQ(a.Sum(), static_cast<double>(c.k) / 1000 + c.odd);
  }
}

TEST(MinuteAggs, PushBackKeepsMinutesAscending) {
  MinuteAggs aggs;
  aggs.push_back({10, 1, 0, 5});
  aggs.push_back({10, 3, 0, 5});  // the same minute again: ignored
  aggs.push_back({9, 3, 0, 5});   // earlier: ignored
  aggs.push_back({200, 2, 1, 7});
  aggs.add(150, 1.0f);            // before the newest: not counted
  aggs.add(200, NAN);
  auto list = aggs.list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].M, 10);
  EXPECT_EQ(list[0].N, 1);
  EXPECT_EQ(list[1].M, 200);
  EXPECT_EQ(list[1].N, 3);
  EXPECT_EQ(list[1].NL, 2);
}

}  // namespace
}  // namespace zozuv
