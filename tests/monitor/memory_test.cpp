#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "data_folder.h"

namespace zozuv {
namespace {

TEST(AddMin, CountsPerMinuteAndIgnoresEarlierMinutes) {
  struct Step {
    double ts;
    float rtt;
  };
  const Step steps[] = {
      {600.0, 1.2344f},  // minute 10
      {659.9, NAN},      // still minute 10
      {660.0, 2.0005f},  // minute 11
      {605.0, 9.0f},     // minute 10 again, after a clock change: not counted
      {720.5, 0.0f},     // minute 12
      {725.0, 1.0f / 3},
  };
  tstate t;
  for (const auto& s : steps) t.addMin(s.ts, s.rtt);
  auto mins = t.mins.list();
  ASSERT_EQ(mins.size(), 3u);
  // Sums in whole thousandths: 1.2344 -> 1.234; 2.0005f is 2.00049996... -> 2.000; 0 + 1/3 -> 0.333.
  const minAgg want[] = {{10, 2, 1, 1234}, {11, 1, 0, 2000}, {12, 2, 0, 333}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(mins[i].M, want[i].M) << i;
    EXPECT_EQ(mins[i].N, want[i].N) << i;
    EXPECT_EQ(mins[i].NL, want[i].NL) << i;
    EXPECT_EQ(mins[i].K, want[i].K) << i;
    EXPECT_EQ(mins[i].Sum(), static_cast<double>(want[i].K) / 1000) << i;
  }
}

TEST(AddMin, NegativeTimesUseTheFloorMinute) {
  tstate t;
  t.addMin(-0.5, 1);
  EXPECT_EQ(t.mins.front().M, -1);
}

// Start-up builds the memory in one pass of its own; it must agree with the probe loop's
// addMin sample by sample, also on minute edges, odd round-trip times and lost probes.
TEST(FillMemory, AgreesWithAddMinAndKeepsTheRawWindow) {
  std::vector<Sample> read;
  double ts = 1734170000.0 - 3 * 86400;
  const float rtts[] = {0.0005f, 1.2345f, NAN, 2.0004999f, 999.9995f, 0.1f, 33.3335f, 1e-7f, 4000.25f};
  for (int i = 0; i < 20000; ++i) {
    // Steps from a microsecond to three minutes, so many samples sit right at minute edges.
    const double steps[] = {0.000001, 59.9999999, 2, 0.0005, 180, 60, 13.7};
    ts += steps[i % 7];
    read.push_back({ts, rtts[i % 9]});
  }
  double now = ts - 100000;  // the raw window takes a tail of the list

  tstate filled, added;
  MonitorPeek::fillMemory(filled, read, now);
  for (const auto& s : read) added.addMin(s.ts, s.rtt);

  auto fm = filled.mins.list(), am = added.mins.list();
  ASSERT_EQ(fm.size(), am.size());
  for (std::size_t i = 0; i < am.size(); ++i) {
    ASSERT_EQ(fm[i].M, am[i].M) << i;
    ASSERT_EQ(fm[i].N, am[i].N) << i;
    ASSERT_EQ(fm[i].NL, am[i].NL) << i;
    ASSERT_EQ(fm[i].K, am[i].K) << i;
    ASSERT_EQ(fm[i].odd, am[i].odd) << i;
  }
  std::size_t inWindow = 0;
  for (const auto& s : read) inWindow += s.ts > now - Monitor::kRawWindow;
  ASSERT_EQ(filled.samples.size(), inWindow);
  EXPECT_GT(double(filled.samples.front().ts), now - Monitor::kRawWindow);
  EXPECT_EQ(double(filled.samples.back().ts), double(read.back().ts));
}

TEST(AddMin, SumsTheSharedRounding) {
  const float rtts[] = {0.0005f, 0.0015f, 2.0004999f, 1.2345f, 7.0625f, 1234.5675f, 3.4e30f};
  for (float rtt : rtts) {
    tstate t;
    t.addMin(60, rtt);
    EXPECT_EQ(t.mins.front().Sum(), round(3, static_cast<double>(rtt))) << rtt;
  }
}

// Sample files crafted on disk, as a previous run would have left them.
class MemoryTest : public MonitorFixture {
 protected:
  double now = nowF();

  void SetUp() override {
    data.writeConfig({.next_id = 3, .targets = {target(1, "h1"), target(2, "h2", false)}});
    data.writeSamples(1, {
                             {now - 8 * 86400, 1},       // beyond the aggregate window
                             {now - 5 * 86400, 1.5f},    // aggregates only
                             {now - 5 * 86400 + 1, NAN},
                             {now - 90000, 2},           // just beyond the raw window
                             {now - 3600, 3},            // raw and aggregates
                             {now - 60, NAN},
                             {now + 0.5, 4},             // clock skew: still within now + 1
                             {now + 30, 5},              // beyond now + 1
                         });
    data.writeSamples(2, {{now - 120, 7}});
    reopen();
  }
};

TEST_F(MemoryTest, StartRebuildsRawSamplesAndAggregatesFromDisk) {
  EXPECT_GE(mon->memFrom(), now - Monitor::kRawWindow);
  EXPECT_LE(mon->memFrom(), nowF() - Monitor::kRawWindow);

  const tstate& t = live(1);
  ASSERT_EQ(t.samples.size(), 3u);
  EXPECT_EQ(double(t.samples[0].ts), now - 3600);
  EXPECT_TRUE(std::isnan(t.samples[1].rtt));
  EXPECT_EQ(double(t.samples[2].ts), now + 0.5);

  std::int64_t sent = 0, lost = 0;
  t.mins.forEach([&](const minAgg& m) {
    sent += m.N;
    lost += m.NL;
  });
  EXPECT_EQ(sent, 6);  // 5 days ago (2), 90000 s ago, 3600 s ago, 60 s ago, now + 0.5
  EXPECT_EQ(lost, 2);
  EXPECT_EQ(t.mins.front().M, static_cast<std::int64_t>(std::floor((now - 5 * 86400) / 60)));
  EXPECT_EQ(t.state, "unknown");
  EXPECT_EQ(t.fails, 0);

  EXPECT_EQ(live(2).samples.size(), 1u);  // disabled targets keep their past too
}

// Start-up over files of many pieces (the week's edge inside the first day's file, the raw
// window's edge inside a piece), odd round-trip times and a file out of time order, for
// several targets at once: each target's memory is what the probe loop's addMin would have
// built from the samples of its aggregate window, in time order.
TEST(StartMemory, AgreesWithAddMinOverTheSortedSamplesOfTheWindow) {
  DataFolder data;
  double now = nowF();
  const float odd[] = {NAN, -1.0f, INFINITY, 5e6f, 0.0005f, 65.5365f};
  std::map<std::int64_t, std::vector<Sample>> written;
  ConfigFile cf;
  cf.next_id = 10;
  for (std::int64_t id = 1; id <= 5; ++id) {
    cf.targets.push_back(target(id, "h" + std::to_string(id)));
    std::vector<Sample> samples;
    for (double t = now - 9 * 86400 + id; t < now + 30; t += 7.5) {
      auto i = static_cast<std::size_t>(samples.size());
      samples.push_back({t, i % 17 == 0 ? odd[i / 17 % 6] : 0.2f + float(i % 1000) / 9.0f});
    }
    if (id == 3) std::swap(samples[samples.size() - 2000], samples[samples.size() - 1000]);  // today, out of order
    data.writeSamples(id, samples);
    if (id == 4) {
      // In the middle of a day file of the raw window, a record of eight days ago: left out,
      // as Read leaves it out.
      Sample& mid = samples[samples.size() - 6000];  // not in the last piece, which goes beyond the range
      std::string day = dayOf(mid.ts);
      std::size_t pos = 0;
      for (const Sample& x : samples) pos += x.ts < mid.ts && dayOf(x.ts) == day;
      std::string path = data.path("samples/" + day + "/4.bin");
      std::string bytes = slurp(path);
      mid.ts -= 8 * 86400;
      std::memcpy(bytes.data() + pos * sizeof(Sample), &mid.ts, sizeof mid.ts);
      spit(path, bytes);
    }
    written[id] = samples;
  }
  data.writeConfig(cf);
  auto store = Store::open(data.dir.str());
  ASSERT_TRUE(store);
  auto mon = Monitor::create(**store);
  ASSERT_TRUE(mon);
  double start = now;  // Monitor::create took its now a little later
  double memFrom = (*mon)->memFrom();
  double createdAt = memFrom + Monitor::kRawWindow;
  ASSERT_GE(createdAt, start);

  for (auto& [id, samples] : written) {
    std::vector<Sample> window;
    for (const Sample& s : samples) {
      if (s.ts >= createdAt - Monitor::kAggWindow && s.ts <= createdAt + 1) {
        window.push_back({s.ts, s.rtt >= 0 && s.rtt < INFINITY ? s.rtt : NAN});
      }
    }
    std::stable_sort(window.begin(), window.end(), [](const Sample& a, const Sample& b) { return a.ts < b.ts; });
    tstate want;
    for (const Sample& s : window) {
      want.addMin(s.ts, s.rtt);
      if (s.ts > memFrom) want.addSample(s);
    }
    const tstate& got = MonitorPeek::target(**mon, id);
    auto gm = got.mins.list(), wm = want.mins.list();
    ASSERT_EQ(gm.size(), wm.size()) << id;
    for (std::size_t i = 0; i < wm.size(); ++i) {
      ASSERT_EQ(gm[i].M, wm[i].M) << id << " " << i;
      ASSERT_EQ(gm[i].N, wm[i].N) << id << " " << i;
      ASSERT_EQ(gm[i].NL, wm[i].NL) << id << " " << i;
      ASSERT_EQ(gm[i].K, wm[i].K) << id << " " << i;
      ASSERT_EQ(gm[i].odd, wm[i].odd) << id << " " << i;
    }
    ASSERT_EQ(got.samples.size(), want.samples.size()) << id;
    for (std::size_t i = 0; i < want.samples.size(); ++i) {
      ASSERT_EQ(double(got.samples[i].ts), double(want.samples[i].ts)) << id << " " << i;
      ASSERT_EQ(std::isnan(got.samples[i].rtt), std::isnan(want.samples[i].rtt)) << id << " " << i;
      if (!std::isnan(want.samples[i].rtt)) ASSERT_EQ(float(got.samples[i].rtt), float(want.samples[i].rtt)) << id << " " << i;
    }
    EXPECT_EQ(got.recent.sent(), want.recent.sent()) << id;
    EXPECT_EQ(got.recent.lost(), want.recent.lost()) << id;
    EXPECT_EQ(got.recent.sumThousandths(), want.recent.sumThousandths()) << id;
  }
}

TEST_F(MemoryTest, ReloadReplacesMemoryButKeepsTheOutageState) {
  mon->probe = [](const std::string&, int) { return NAN; };
  mon->runCycle();
  ASSERT_EQ(live(1).fails, 1);
  ASSERT_EQ(live(1).samples.size(), 4u);

  data.writeSamples(1, {{now - 1800, 6}});  // an import added a sample in the middle
  mon->reloadMemory({1, 77});
  const tstate& t = live(1);
  ASSERT_EQ(t.samples.size(), 5u);
  EXPECT_EQ(double(t.samples[1].ts), now - 1800);
  EXPECT_EQ(t.fails, 1);
  EXPECT_EQ(t.state, "unknown");
  EXPECT_EQ(live(2).samples.size(), 1u);  // not named: untouched
}

}  // namespace
}  // namespace zozuv
