#include "monitor/minute_count.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "monitor/monitor.h"

namespace zozuv {
namespace {

using Way = const Sample* (*)(MinuteCount&, const Sample*, const Sample*, MinuteAggs&);

struct Outcome {
  std::ptrdiff_t stop;
  MinuteCount count;
  std::vector<minAgg> closed;
};

// Runs one way over records[from..] with the minute of records[from] open (nothing counted).
Outcome run(Way way, const std::vector<Sample>& records, std::size_t from, double prev) {
  Outcome o{};
  double ts = records[from].ts;
  o.count.open(static_cast<std::int64_t>(std::floor(ts / 60)), ts);
  o.count.prev = prev;
  MinuteAggs closed;
  const Sample* stop = way(o.count, records.data() + from, records.data() + records.size(), closed);
  o.stop = stop - records.data();
  o.closed = closed.list();
  return o;
}

void expectSame(const minAgg& a, const minAgg& b, const std::string& where) {
  EXPECT_EQ(a.M, b.M) << where;
  EXPECT_EQ(a.N, b.N) << where;
  EXPECT_EQ(a.NL, b.NL) << where;
  EXPECT_EQ(a.K, b.K) << where;
  EXPECT_EQ(a.odd, b.odd) << where;
}

// Nine records of one minute, 2 s apart, from 600 s on: enough for two groups of four.
std::vector<Sample> minuteOfNine() {
  std::vector<Sample> r;
  for (int i = 0; i < 9; ++i) r.push_back({600.5 + 2 * i, 1.25f + static_cast<float>(i)});
  return r;
}

// Where each way stops after a minute of good records, and what it counted up to there.
TEST(CountMinutes, StopsWhereTheCallerMustTakeOver) {
  struct Case {
    const char* name;
    std::vector<Sample> tail;  // after the nine records of minute 10
    std::ptrdiff_t stop;       // index of the record not counted; -1: all counted
    std::int32_t n, nl;        // of the open minute
    std::int64_t k;
    std::size_t closed;
  };
  const std::int64_t k9 = 9 * 1250 + 36 * 1000;  // 1.25 + i for i < 9, in thousandths
  const Case cases[] = {
      {"every record counted", {{619.0, 0.0004f}, {619.5, 0.0005f}}, -1, 11, 0, k9 + 1, 0},
      {"lost probes of every kind", {{619.0, NAN}, {619.2, -1.0f}, {619.4, INFINITY}, {619.6, -INFINITY}}, -1, 13, 4, k9, 0},
      {"-0 is a time of 0", {{619.0, -0.0f}}, -1, 10, 0, k9, 0},
      {"a time counted only apart", {{619.0, 5e6f}}, 9, 9, 0, k9, 0},
      {"a long time counted in thousandths", {{619.0, 3e6f}, {619.5, 2147483.5f}}, -1, 11, 0, k9 + 3000000000 + 2147483500, 0},
      {"out of order", {{619.0, 1.0f}, {618.0, 1.0f}}, 10, 10, 0, k9 + 1000, 0},
      {"equal time stamps are in order", {{619.0, 1.0f}, {619.0, 1.0f}}, -1, 11, 0, k9 + 2000, 0},
      {"no time stamp", {{NAN, 1.0f}}, 9, 9, 0, k9, 0},
      {"the next minute opens", {{660.5, 2.0f}, {661.0, NAN}}, -1, 2, 1, 2000, 1},
      {"the margin at the minute's start", {{660.0005, 2.0f}}, 9, 9, 0, k9, 0},
      {"a gap of a minute", {{720.5, 2.0f}}, 9, 9, 0, k9, 0},
  };
  for (Way way : {countMinutesPlain, countMinutesWide}) {
    for (const auto& c : cases) {
      auto records = minuteOfNine();
      records.insert(records.end(), c.tail.begin(), c.tail.end());
      Outcome o = run(way, records, 0, -INFINITY);
      std::ptrdiff_t stop = c.stop < 0 ? static_cast<std::ptrdiff_t>(records.size()) : c.stop;
      EXPECT_EQ(o.stop, stop) << c.name;
      EXPECT_EQ(o.count.cur.N, c.n) << c.name;
      EXPECT_EQ(o.count.cur.NL, c.nl) << c.name;
      EXPECT_EQ(o.count.cur.K, c.k) << c.name;
      EXPECT_EQ(o.closed.size(), c.closed) << c.name;
      EXPECT_EQ(o.count.prev, double(records[static_cast<std::size_t>(stop) - 1].ts)) << c.name;
    }
  }
}

// Four records at a time must count exactly what one at a time counts, wherever a group begins
// and whatever odd record lies in it.
TEST(CountMinutes, WideAgreesWithPlainOnRandomRecords) {
  if (!canCountWide()) GTEST_SKIP() << "this processor has no AVX2";
  const float rtts[] = {0.0f,   -0.0f,      0.0005f,   1.2345f,   65.5365f, NAN,       -1.0f,        INFINITY,
                        1e-40f, 2147482.9f, 2147483.f, 3.5e6f,    4294966.f, 4294967.f, 5e6f,         -INFINITY};
  const double steps[] = {2, 2, 2, 2, 2, 2, 0.5, 0, 59.9991, 60, 61, 90, -1, -0.0002, NAN};
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<Sample> records;
    double ts = 1.7e9 + std::uniform_real_distribution<double>(0, 60)(rng);
    bool calm = round % 3 != 0;  // mostly plain times, so that long runs come to pass
    for (int i = 0; i < 200; ++i) {
      double step = steps[rng() % std::size(steps)];  // NaN: a record without a time stamp
      if (!std::isnan(step)) ts += step;
      float rtt = calm && rng() % 10 != 0 ? static_cast<float>(rng() % 200000) / 1000.0f : rtts[rng() % std::size(rtts)];
      records.push_back({std::isnan(step) ? NAN : ts, rtt});
    }
    for (std::size_t from = 0; from < records.size(); from += 1 + rng() % 7) {
      if (std::isnan(records[from].ts)) continue;
      double prev = from > 0 && rng() % 2 && !std::isnan(records[from - 1].ts) ? records[from - 1].ts : -INFINITY;
      Outcome plain = run(countMinutesPlain, records, from, prev), wide = run(countMinutesWide, records, from, prev);
      std::string where = "round " + std::to_string(round) + " from " + std::to_string(from);
      ASSERT_EQ(plain.stop, wide.stop) << where;
      expectSame(plain.count.cur, wide.count.cur, where);
      EXPECT_EQ(plain.count.prev, wide.count.prev) << where;
      EXPECT_EQ(plain.count.lo, wide.count.lo) << where;
      EXPECT_EQ(plain.count.hi, wide.count.hi) << where;
      ASSERT_EQ(plain.closed.size(), wide.closed.size()) << where;
      for (std::size_t i = 0; i < plain.closed.size(); ++i) expectSame(plain.closed[i], wide.closed[i], where);
    }
  }
}

// What the runs count is what addMin counts, record by record.
TEST(CountMinutes, CountsAsAddMinDoes) {
  std::vector<Sample> records;
  tstate want;
  for (int i = 0; i < 1000; ++i) {
    Sample s{1.7e9 + 1.5 * i, i % 11 == 0 ? NAN : 0.0005f * static_cast<float>(i * 37 % 5000)};
    records.push_back(s);
    want.addMin(s.ts, s.rtt);
  }
  for (Way way : {countMinutesPlain, countMinutesWide}) {
    Outcome o = run(way, records, 0, -INFINITY);
    ASSERT_EQ(o.stop, 1000);
    o.closed.push_back(o.count.cur);
    auto wm = want.mins.list();
    ASSERT_EQ(o.closed.size(), wm.size());
    for (std::size_t i = 0; i < wm.size(); ++i) expectSame(o.closed[i], wm[i], std::to_string(i));
  }
}

}  // namespace
}  // namespace zozuv
