// Quality watch: loss and median round-trip time over the watched minutes against the alert
// limits, fed sample by sample as the probe loop does, with times of the test's own.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "monitor/data_folder.h"
#include "monitor/quality.h"

namespace zozuv {
namespace {

constexpr double kStep = 2;  // seconds between probes

// A target probed every 2 s: each step appends one sample and asks the watch.
struct Probed {
  SampleBuffer samples;
  QualityWatch watch;
  double now = 1'000'000;
  double upSince = 0;  // up since long ago
  bool up = true;

  std::optional<QualityChange> probe(float rtt, const QualityLimits& limits) {
    now += kStep;
    samples.push_back({now, rtt});
    return watch.step(samples, limits, now, up, upSince);
  }
  // Steps until a change or `n` probes; the change and how many probes it took.
  std::pair<std::optional<QualityChange>, int> run(int n, const QualityLimits& limits, auto rttOf) {
    for (int i = 1; i <= n; i++) {
      if (auto c = probe(rttOf(i), limits)) return {c, i};
    }
    return {std::nullopt, n};
  }
};

TEST(QualityWatch, LossAboveTheLimitDegradesAndStayingUnderRecovers) {
  Probed t;
  QualityLimits limits{20, 0, 60};
  // A full minute of good answers: nothing.
  auto [none, n0] = t.run(60, limits, [](int) { return 5.f; });
  EXPECT_FALSE(none);
  // Every other probe lost: the loss over the last 30 samples passes 20 % at the 7th lost one
  // (7 of 30 = 23.33 %; 6 of 30 = 20 % is not above).
  auto [worse, n1] = t.run(100, limits, [](int i) { return i % 2 ? NAN : 5.f; });
  ASSERT_TRUE(worse);
  EXPECT_STREQ(worse->kind, "degraded");
  EXPECT_STREQ(worse->measure, "loss");
  EXPECT_EQ(n1, 13);
  EXPECT_DOUBLE_EQ(worse->value, 23.33);
  EXPECT_EQ(worse->limit, 20);
  EXPECT_TRUE(t.watch.degraded());
  double degradedAt = t.now;

  // Good again: the window falls under the limit after some probes, then it must stay there
  // for a whole minute (30 probes) before the record.
  auto [better, n2] = t.run(200, limits, [](int) { return 5.f; });
  ASSERT_TRUE(better);
  EXPECT_STREQ(better->kind, "recovered");
  EXPECT_STREQ(better->measure, "loss");
  EXPECT_EQ(better->limit, 20);
  EXPECT_DOUBLE_EQ(better->duration, t.now - degradedAt);
  // Under the limit from the probe at which at most 6 of the last 30 were lost (the 14th
  // good one: 12 lost probes of the 13 before are in the window ... ), then 60 s more.
  int underAt = 0;
  {
    // The same count the slow way: the lost probes among the last 30 of the sequence.
    std::vector<bool> lost;
    for (int i = 1; i <= 13; i++) lost.push_back(i % 2);
    for (int k = 1; k <= 200 && !underAt; k++) {
      lost.push_back(false);
      int l = 0;
      for (std::size_t j = lost.size() >= 30 ? lost.size() - 30 : 0; j < lost.size(); j++) l += lost[j];
      if (l * 100 <= 20 * 30) underAt = k;
    }
  }
  EXPECT_EQ(n2, underAt + 30);
  EXPECT_FALSE(t.watch.degraded());
}

TEST(QualityWatch, MedianAboveTheLimitByNearestRank) {
  struct Case {
    const char* name;
    std::vector<float> window;  // the last minute of probes, repeated to fill it
    bool degraded;
  };
  const Case cases[] = {
      {"half above: the median is the lower one", {1, 200}, false},
      {"more than half above", {1, 200, 200}, true},
      {"lost probes do not count for the median", {NAN, NAN, 200, 200, 1}, true},
      {"exactly at the limit is not above", {100}, false},
      {"all lost: no median", {NAN}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probed t;
    QualityLimits limits{0, 100, 60};
    std::optional<QualityChange> change;
    for (int i = 0; i < 60 && !change; i++) change = t.probe(c.window[static_cast<std::size_t>(i) % c.window.size()], limits);
    EXPECT_EQ(change.has_value(), c.degraded);
    if (change) {
      EXPECT_STREQ(change->measure, "rtt");
      EXPECT_EQ(change->value, 200);
      EXPECT_EQ(change->limit, 100);
    }
  }
}

TEST(QualityWatch, DownTargetsAndFreshOnesAreNotJudged) {
  QualityLimits limits{10, 0, 60};
  {
    SCOPED_TRACE("down: every probe lost, no degraded record");
    Probed t;
    t.up = false;
    EXPECT_FALSE(t.run(100, limits, [](int) { return NAN; }).first);
  }
  {
    SCOPED_TRACE("up for less than the window");
    Probed t;
    t.upSince = t.now;
    auto [c, n] = t.run(100, limits, [](int i) { return i % 3 ? 5.f : NAN; });
    ASSERT_TRUE(c);
    EXPECT_EQ(n, 30);  // judged first once up for 60 s
  }
  {
    SCOPED_TRACE("degraded, then down: left without a record");
    Probed t;
    ASSERT_TRUE(t.run(100, limits, [](int) { return NAN; }).first);
    t.up = false;
    EXPECT_FALSE(t.probe(NAN, limits));
    EXPECT_FALSE(t.watch.degraded());
    // Back up and bad again after a minute: a new degraded record.
    t.up = true;
    t.upSince = t.now;
    auto [again, n] = t.run(100, limits, [](int i) { return i % 2 ? 5.f : NAN; });
    ASSERT_TRUE(again);
    EXPECT_STREQ(again->kind, "degraded");
    EXPECT_EQ(n, 30);
  }
}

TEST(QualityWatch, FollowsTrimmedBuffersAndChangedLimits) {
  Probed t;
  QualityLimits loose{50, 0, 60};
  EXPECT_FALSE(t.run(200, loose, [](int i) { return i % 4 ? 5.f : NAN; }).first);  // 25 % lost
  EXPECT_EQ(t.watch.sent(), 30u);
  EXPECT_EQ(t.watch.lost(), 8u);
  // The front of the buffer goes, as the probe loop trims it.
  std::size_t before = t.samples.size();
  t.samples.dropBefore(t.now - 100);
  t.watch.dropped(before - t.samples.size());
  EXPECT_FALSE(t.probe(5.f, loose));
  EXPECT_EQ(t.watch.sent(), 30u);
  // A tighter limit counts again over the same samples.
  QualityLimits tight{20, 0, 60};
  auto c = t.probe(5.f, tight);
  ASSERT_TRUE(c);
  EXPECT_STREQ(c->kind, "degraded");
  // Limits switched off: no longer degraded, without a record.
  EXPECT_FALSE(t.probe(5.f, QualityLimits{}));
  EXPECT_FALSE(t.watch.degraded());
}

// The probe loop makes the records, keeps them in the event log and shows the state.
class QualityLoopTest : public MonitorFixture {};

TEST_F(QualityLoopTest, ProbeLoopRecordsADegradation) {
  data.writeConfig({.next_id = 100, .targets = {target(1, "h1")}, .cfg = {2, 1000, 3, 30}});
  // A minute of slow answers already in the files.
  double now = nowF();
  std::vector<Sample> old;
  for (int i = 60; i >= 2; i -= 2) old.push_back({now - i, 300.f});
  data.writeSamples(1, old);
  reopen();
  mon->changeAlerts([](AlertCfg& a) {
    a.rtt_above = 100;
    a.quality_minutes = 1;
  });
  mon->probe = [](const std::string&, int) { return 250.0; };
  live(1).state = "up";
  live(1).since = now - 3600;
  mon->runCycle();
  auto made = store->LoadEvents();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].kind, "degraded");
  EXPECT_EQ(made[0].measure, "rtt");
  EXPECT_EQ(made[0].value, 300);
  EXPECT_EQ(made[0].limit, 100);
  EXPECT_TRUE(mon->Metrics().targets.at(0).degraded);
  // A report counts it.
  EXPECT_EQ(mon->Report({1}, now - 100, now + 100).at(0).degraded, 1);
}

}  // namespace
}  // namespace zozuv
