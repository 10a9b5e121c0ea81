// Round-trip distributions per bucket, checked against a plain computation: every bucket's
// values sorted and picked by nearest rank.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "monitor/data_folder.h"
#include "monitor/smoke.h"

namespace zozuv {
namespace {

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// The buckets found the slow way: each sample placed by comparing it with every edge.
std::vector<SmokeBucket> expected(const std::vector<Sample>& samples, double from, double to, int n) {
  double w = (to - from) / n;
  std::vector<SmokeBucket> out(static_cast<std::size_t>(n));
  std::vector<std::vector<double>> values(out.size());
  for (int i = 0; i < n; i++) out[static_cast<std::size_t>(i)].start = round(3, from + i * w);
  for (const Sample& s : samples) {
    if (!(s.ts >= from && s.ts <= to)) continue;
    int i = n - 1;
    for (int j = 1; j < n; j++) {
      if (s.ts < from + j * w) {
        i = j - 1;
        break;
      }
    }
    SmokeBucket& b = out[static_cast<std::size_t>(i)];
    b.sent++;
    if (std::isfinite(s.rtt) && s.rtt >= 0) {
      values[static_cast<std::size_t>(i)].push_back(round(3, static_cast<double>(s.rtt)));
    } else {
      b.lost++;
    }
  }
  for (std::size_t i = 0; i < out.size(); i++) {
    std::vector<double>& v = values[i];
    if (v.empty()) continue;
    std::sort(v.begin(), v.end());
    for (std::size_t j = 0; j < kSmokeQuantiles.size(); j++) {
      std::size_t k = std::max<std::size_t>(1, (v.size() * static_cast<std::size_t>(kSmokeQuantiles[j]) + 99) / 100);
      out[i].q[j] = v[k - 1];
    }
  }
  return out;
}

void expectBuckets(const std::vector<SmokeBucket>& got, const std::vector<SmokeBucket>& want) {
  ASSERT_EQ(got.size(), want.size());
  int shown = 0;
  for (std::size_t i = 0; i < got.size() && shown < 5; i++) {
    bool ok = got[i].start == want[i].start && got[i].sent == want[i].sent && got[i].lost == want[i].lost;
    for (std::size_t j = 0; j < got[i].q.size(); j++) ok = ok && same(got[i].q[j], want[i].q[j]);
    if (ok) continue;
    shown++;
    std::string q;
    for (std::size_t j = 0; j < got[i].q.size(); j++) q += " " + std::to_string(got[i].q[j]) + "/" + std::to_string(want[i].q[j]);
    ADD_FAILURE() << "bucket " << i << ": start " << got[i].start << "/" << want[i].start << " sent " << got[i].sent << "/"
                  << want[i].sent << " lost " << got[i].lost << "/" << want[i].lost << " quantiles (got/want)" << q;
  }
}

std::vector<SmokeBucket> build(const std::vector<Sample>& samples, double from, double to, int n) {
  SmokeBuilder b(from, to, n);
  for (const Sample& s : samples) {
    if (s.ts >= from && s.ts <= to) b.takeOne(s.ts, Store::Walk::rtt(s.rtt));
  }
  return b.finish().buckets;
}

// Samples every `step` seconds from `from` on, with times drawn by `rtt`.
template <class Rtt>
std::vector<Sample> series(double from, double step, int count, Rtt rtt) {
  std::vector<Sample> v;
  for (int i = 0; i < count; i++) v.push_back({from + i * step, rtt(i)});
  return v;
}

TEST(SmokeBuilder, QuantilesAgreeWithSortedValues) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> wide(0.05f, 400.f), narrow(1.f, 1.2f);
  std::uniform_int_distribution<int> percent(0, 99);
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    double from, to;
    int buckets;
  };
  const Case cases[] = {
      {"one sample", {{1000.5, 3.25f}}, 1000, 1010, 1},
      {"one sample among many buckets", {{1007.25, 0.0004f}}, 1000, 1010, 2000},
      {"only lost probes in a bucket",
       series(1000, 1, 40, [](int i) { return i < 20 ? NAN : static_cast<float>(i) / 7; }), 1000, 1040, 2},
      {"times that no probe measures are lost", {{1001, -2.5f}, {1002, INFINITY}, {1003, -0.f}, {1004, 2.f}}, 1000, 1010, 1},
      {"wide spread, lost ones between",
       series(0, 0.5, 20000, [&](int i) { return percent(gen) < 3 ? NAN : (i % 50 == 0 ? 0.f : wide(gen)); }), 0, 10000, 7},
      {"narrow spread", series(0, 0.25, 30000, [&](int) { return narrow(gen); }), 0, 7500, 13},
      {"all but one equal", series(0, 1, 5000, [](int i) { return i == 4999 ? 350.f : 1.f; }), 0, 5000, 1},
      {"a time too large to count", series(0, 1, 300, [](int i) { return i == 17 ? 1e7f : static_cast<float>(i % 31); }), 0, 300, 3},
      {"sample at the end of the period", {{1000, 1.f}, {1005, 2.f}, {1010, 3.f}}, 1000, 1010, 2},
      {"uneven width", series(0, 0.1, 1000, [](int i) { return static_cast<float>(i % 89) / 3; }), 0, 100, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectBuckets(build(c.samples, c.from, c.to, c.buckets), expected(c.samples, c.from, c.to, c.buckets));
  }
}

TEST(SmokeBuilder, EmptyBucketsAreListedWithNoFigures) {
  SmokeBuilder b(100, 200, 4);
  b.takeOne(160, 5.f);
  SmokeResult r = b.finish();
  EXPECT_EQ(r.width, 25);
  ASSERT_EQ(r.buckets.size(), 4u);
  EXPECT_EQ(r.buckets[1].start, 125);
  EXPECT_EQ(r.buckets[1].sent, 0);
  EXPECT_TRUE(std::isnan(r.buckets[1].q[3]));
  EXPECT_EQ(r.buckets[2].sent, 1);
  for (double q : r.buckets[2].q) EXPECT_EQ(q, 5);
}

class SmokeTest : public MonitorFixture {
 protected:
  double now = std::floor(nowF());
};

// Two days of samples: the older part only in the files, the newer one in memory as well.
// A bucket that spans the memory window's edge counts each sample once.
TEST_F(SmokeTest, ReadsTheFilesBeforeMemoryAndMemoryAfterIt) {
  targets({target(1, "127.0.0.1")});
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> rtt(0.1f, 80.f);
  std::uniform_int_distribution<int> percent(0, 99);
  std::vector<Sample> samples =
      series(now - 2 * 86400 + 0.3, 37, 2 * 86400 / 37, [&](int) { return percent(gen) < 5 ? NAN : rtt(gen); });
  data.writeSamples(1, samples);
  reopen();
  double edge = mon->memFrom();
  ASSERT_GT(edge, samples.front().ts);
  ASSERT_LT(edge, samples.back().ts);

  struct Case {
    const char* name;
    double from, to;
    int buckets;
  };
  const Case cases[] = {
      {"both sides", now - 2 * 86400, now, 97},
      {"files only", now - 2 * 86400, edge - 3600, 300},
      {"memory only", edge + 10, now, 50},
      {"a bucket on the edge", edge - 1000, edge + 1000, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = mon->Smoke(1, c.from, c.to, c.buckets);
    ASSERT_TRUE(got.has_value());
    expectBuckets(got->buckets, expected(samples, c.from, c.to, c.buckets));
  }

  // What reaches the files after the start without reaching memory is not counted twice: the
  // recent window is memory's.
  ASSERT_TRUE(store->Append({{1, now - 100, 9999.f}}).has_value());
  auto recent = mon->Smoke(1, now - 2 * 86400, now, 97);
  ASSERT_TRUE(recent.has_value());
  expectBuckets(recent->buckets, expected(samples, now - 2 * 86400, now, 97));
}

// A step back in time anywhere, also in a period long enough to be counted in pieces side by
// side, gives the figures of the sorted samples.
TEST_F(SmokeTest, FilesOutOfTimeOrderGiveTheSortedFigures) {
  targets({target(1, "127.0.0.1")});
  double start = now - 6 * 86400;
  std::vector<Sample> samples = series(start, 10, 4 * 8640, [](int i) { return static_cast<float>((i * 37) % 101) / 4; });
  std::vector<Sample> shuffled = samples;
  std::swap(shuffled[100], shuffled[300]);      // on the first day
  std::swap(shuffled[25000], shuffled[25003]);  // on the third
  data.writeSamples(1, shuffled);
  reopen();
  struct Case {
    const char* name;
    double from, to;
    int buckets;
  };
  const Case cases[] = {
      {"an hour", start - 1, start + 5000, 11},
      {"four days", start - 1, start + 4 * 86400, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = mon->Smoke(1, c.from, c.to, c.buckets);
    ASSERT_TRUE(got.has_value());
    expectBuckets(got->buckets, expected(samples, c.from, c.to, c.buckets));
  }
}

TEST_F(SmokeTest, UnknownTargetIsAnError) {
  targets({target(1, "127.0.0.1")});
  reopen();
  auto got = mon->Smoke(2, now - 60, now, 10);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text, "دستگاه پیدا نشد");
}

}  // namespace
}  // namespace zozuv
