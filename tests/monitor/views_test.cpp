// The dashboard, recent events, history and wall over crafted sample files and event logs.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <map>
#include <optional>
#include <random>

#include "monitor/data_folder.h"

namespace zozuv {
namespace {

Event event(std::int64_t id, std::int64_t target, double ts, const char* kind) {
  return Event{id, target, "t" + std::to_string(target), "h" + std::to_string(target), ts, kind, 0};
}

// A monitor at interval 2 over targets whose files the test writes before reopen().
class ViewsTest : public MonitorFixture {
 protected:
  double now = nowF();

  // Whole seconds a bucket of width w starts at, some time before now.
  double bucketStart(double w, double ago) const { return w * std::floor((now - ago) / w); }
};

json nums(std::initializer_list<json> v) { return json(v); }

TEST_F(ViewsTest, StatusLooksAtTheLast300Samples) {
  targets({target(1, "a", true, 2), target(2, "b", true, 3), target(3, "c", true, 4), target(4, "d", true, 1)});
  // Target 1: 700 old samples of 999 ms that a walk beyond 300 would show in "max", then
  // 300 recent ones cycling 10, 11, 12, lost.
  std::vector<Sample> one;
  for (int i = 0; i < 1000; i++) {
    int j = i - 700;
    float rtt = j < 0 ? 999.0f : (j % 4 == 3 ? NAN : 10.0f + j % 4);
    one.push_back({now - 2100 + i * 2, rtt});
  }
  data.writeSamples(1, one);
  // Target 2: answered long ago, then 300 losses.
  std::vector<Sample> two;
  for (int i = 0; i < 350; i++) two.push_back({now - 800 + i * 2, i < 50 ? 5.0f : NAN});
  data.writeSamples(2, two);
  // Target 4: values whose rounding to 3 decimals goes half away from zero.
  data.writeSamples(4, {{now - 30, 0.0625f}, {now - 20, 2.5625f}, {now - 10, 7.5f}});
  std::vector<Event> evs;
  for (int i = 1; i <= 35; i++) evs.push_back(event(i, 1, now - 5000 + i, i % 2 ? "down" : "up"));
  events(evs);
  reopen();

  json st = mon->Status();
  EXPECT_EQ(st["cfg"], (json{{"interval", 2}, {"timeout_ms", 1000}, {"fail_threshold", 3}, {"retention_days", 30}}));
  EXPECT_GE(st["now"].get<double>(), now);
  const json& ts = st["targets"];
  ASSERT_EQ(ts.size(), 4u);
  EXPECT_EQ(ts[0]["id"], 4);
  EXPECT_EQ(ts[1]["id"], 1);
  EXPECT_EQ(ts[2]["id"], 2);
  EXPECT_EQ(ts[3]["id"], 3);

  const json& t1 = ts[1];
  EXPECT_EQ(t1["sent"], 300);
  EXPECT_EQ(t1["loss"], 25);
  EXPECT_EQ(t1["min"], 10);
  EXPECT_EQ(t1["max"], 12);
  EXPECT_EQ(t1["avg"], 11);
  EXPECT_TRUE(t1["last"].is_null());
  json spark = json::array();
  for (int k = 0; k < 15; k++) {
    for (json v : {json(10), json(11), json(12), json(nullptr)}) spark.push_back(v);
  }
  EXPECT_EQ(t1["spark"], spark);
  EXPECT_EQ(t1["state"], "unknown");
  EXPECT_EQ(t1["name"], "a");
  EXPECT_EQ(t1["host"], "a");
  EXPECT_EQ(t1["enabled"], true);

  const json& t2 = ts[2];
  EXPECT_EQ(t2["sent"], 300);
  EXPECT_EQ(t2["loss"], 100);
  for (const char* k : {"last", "min", "max", "avg"}) EXPECT_TRUE(t2[k].is_null()) << k;
  EXPECT_EQ(t2["spark"].size(), 60u);
  for (const json& v : t2["spark"]) EXPECT_TRUE(v.is_null());

  const json& t3 = ts[3];
  EXPECT_EQ(t3["sent"], 0);
  for (const char* k : {"last", "loss", "min", "max", "avg"}) EXPECT_TRUE(t3[k].is_null()) << k;
  EXPECT_EQ(t3["spark"], json::array());

  const json& t4 = ts[0];
  EXPECT_EQ(t4["sent"], 3);
  EXPECT_EQ(t4["loss"], 0);
  EXPECT_EQ(t4["last"], 7.5);
  EXPECT_EQ(t4["min"], 0.063);
  EXPECT_EQ(t4["max"], 7.5);
  EXPECT_EQ(t4["avg"], 3.4);  // (0.063 + 2.563 + 7.5) / 3
  EXPECT_EQ(t4["spark"], nums({0.063, 2.563, 7.5}));

  ASSERT_EQ(st["events"].size(), 30u);
  EXPECT_EQ(st["events"][0]["id"], 6);
  EXPECT_EQ(st["events"][29]["id"], 35);
  EXPECT_EQ(st["events"][29]["kind"], "down");
  EXPECT_EQ(st["events"][29]["target_id"], 1);
}

TEST_F(ViewsTest, StatusOfAnEmptyMonitorHasEmptyLists) {
  json st = mon->Status();
  EXPECT_EQ(st["targets"], json::array());
  EXPECT_EQ(st["events"], json::array());
}

// The dashboard carries its events and settings in the one form the event log and the
// configuration file use: the same members in the same order, the same escapes and numbers.
TEST_F(ViewsTest, StatusWritesEventsAndSettingsInTheirFileForm) {
  events({Event{7, 2, "R&D <core>", "192.168.1.1", 1734170000.25, "down", 0},
          Event{8, 2, "R&D <core>", "192.168.1.1", 1734170060, "up", 59.75}});
  reopen();
  ASSERT_TRUE(mon->SetCfg({{"interval", 5}, {"retention_days", 90}}));
  std::string text = mon->StatusText();
  EXPECT_NE(text.find(R"("cfg":{"interval":5,"timeout_ms":1000,"fail_threshold":3,"retention_days":90},)"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(
      R"("events":[{"id":7,"target_id":2,"name":"R\u0026D \u003ccore\u003e","host":"192.168.1.1","ts":1734170000.25,)"
      R"("kind":"down","duration":0},{"id":8,"target_id":2,"name":"R\u0026D \u003ccore\u003e","host":"192.168.1.1",)"
      R"("ts":1734170060,"kind":"up","duration":59.75}]})"))
      << text;
}

TEST_F(ViewsTest, EventsNewestFirstPerTarget) {
  targets({target(1, "a"), target(3, "c")});
  std::vector<Event> evs;
  for (int i = 1; i <= 20; i++) evs.push_back(event(i, i % 2 ? 3 : 1, now - 1000 + i, "down"));
  events(evs);
  reopen();

  auto ids = [](const std::vector<Event>& v) {
    std::vector<std::int64_t> out;
    for (const Event& e : v) out.push_back(e.id);
    return out;
  };
  EXPECT_EQ(ids(mon->Events(5, 3)), (std::vector<std::int64_t>{19, 17, 15, 13, 11}));
  EXPECT_EQ(ids(mon->Events(3, 0)), (std::vector<std::int64_t>{20, 19, 18}));
  EXPECT_EQ(mon->Events(100, 0).size(), 20u);
  EXPECT_TRUE(mon->Events(0, 3).empty());
  EXPECT_TRUE(mon->Events(-4, 0).empty());
  EXPECT_TRUE(mon->Events(5, 42).empty());
}

TEST_F(ViewsTest, HistoryBucketWidth) {
  targets({target(1, "a")});
  reopen();
  struct Case {
    double range, bucket;
  };
  const Case cases[] = {
      {30, 2},                       // at least 60 s: 60 / 300 is below the interval
      {3600, 12},                    // 3600 / 300
      {10 * 365.25 * 86400, 105408}, // at most 366 days: 31,622,400 / 300
      {NAN, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(mon->History(1, c.range)["bucket"], c.bucket) << c.range;
}

TEST_F(ViewsTest, HistoryPointsAndSummary) {
  targets({target(1, "a"), target(2, "b")});
  double b = bucketStart(12, 1800);
  data.writeSamples(1, {{now - 3700, 99.0f},  // before the hour asked for
                        {b + 1, 10.0f},
                        {b + 3, NAN},
                        {b + 5, 14.0f},
                        {b + 13, NAN},
                        {b + 15, NAN},
                        {b + 37, 0.0625f}});
  data.writeSamples(2, {{now - 70, 1.0f}, {now - 40, 2.0f}});
  reopen();

  json h = mon->History(1, 3600);
  json want = json::array({
      json::array({b, 12, 10, 14, 3, 1}),
      json::array({b + 12, nullptr, nullptr, nullptr, 2, 2}),
      json::array({b + 36, 0.1, 0.063, 0.063, 1, 0}),
  });
  EXPECT_EQ(h["points"], want);
  EXPECT_EQ(h["summary"], (json{{"sent", 6}, {"lost", 3}, {"loss", 50}, {"avg", 8}, {"min", 0.063}, {"max", 14}}));

  // Range 30 is widened to the last 60 seconds.
  EXPECT_EQ(mon->History(2, 30)["summary"]["sent"], 1);
  EXPECT_EQ(mon->History(1, 30)["points"], json::array());

  json unknown = mon->History(7, 3600);
  EXPECT_EQ(unknown["points"], json::array());
  EXPECT_EQ(unknown["summary"],
            (json{{"sent", 0}, {"lost", 0}, {"loss", nullptr}, {"avg", nullptr}, {"min", nullptr}, {"max", nullptr}}));
}

// Memory answers ranges that start inside it; older ranges come from the files. A record
// appended to the files after start shows which source answered.
TEST_F(ViewsTest, AccessorsChooseMemoryOrFiles) {
  targets({target(1, "a")});
  double r1 = now - 200, old = now - 2 * 86400;
  data.writeSamples(1, {{old, 3.0f}, {r1, 1.0f}});
  data.writeSamples(9, {{r1, 1.0f}});  // files of a target that does not exist
  reopen();
  double r2 = now - 150;
  data.writeSamples(1, {{r2, 2.0f}});
  double memFrom = mon->memFrom();
  ASSERT_LT(old, memFrom);
  ASSERT_LT(memFrom, r1);

  auto times = [](const std::vector<Sample>& v) {
    std::vector<double> out;
    for (const Sample& s : v) out.push_back(double(s.ts));
    return out;
  };
  using V = std::vector<double>;
  EXPECT_EQ(times(mon->samplesSince(1, now - 300)), V{r1});
  EXPECT_EQ(times(mon->samplesSince(1, r1)), V{});  // strictly after
  EXPECT_EQ(times(mon->samplesSince(1, memFrom - 1)), (V{r1, r2}));
  EXPECT_EQ(times(mon->samplesSince(1, old)), (V{old, r1, r2}));  // the files include since
  EXPECT_EQ(times(mon->samplesRange(1, r1, r1)), V{r1});          // both ends included
  EXPECT_EQ(times(mon->samplesRange(1, memFrom, now)), V{r1});
  EXPECT_EQ(times(mon->samplesRange(1, old, r2)), (V{old, r1, r2}));
  EXPECT_EQ(times(mon->samplesRange(1, old - 10, old - 1)), V{});
  EXPECT_TRUE(mon->samplesSince(9, 0).empty());
  EXPECT_TRUE(mon->samplesRange(9, 0, now).empty());

  // A history reaching before memory reads the files too.
  EXPECT_EQ(mon->History(1, 86400 * 3)["summary"]["sent"], 3);
  EXPECT_EQ(mon->History(1, 3600)["summary"]["sent"], 1);
}

// Interval 2: 3,600 s need 1,800 raw points; 7,200 s are drawn as 18 s buckets from raw
// memory; 7 days as 1,512 s buckets from the minute aggregates.
TEST_F(ViewsTest, WallChoosesItsForm) {
  targets({target(1, "a"), target(2, "b"), target(3, "c")});
  data.writeSamples(1, {{now - 3700, 1.0f}, {now - 100, 5.5f}, {now - 98, NAN}});
  double b = bucketStart(18, 3000);
  data.writeSamples(2, {{b + 1, 10.0f}, {b + 2, NAN}, {b + 3, 20.0f}, {b + 19, NAN}});
  // Three days back, only the minute aggregates hold these. 7,560 s is a whole number of
  // minutes and of 1,512 s buckets.
  double a = bucketStart(7560, 3 * 86400);
  data.writeSamples(3, {{now - 604800 - 3000, 50.0f},  // in the aggregates, before the window
                        {a + 1, 10.0f},
                        {a + 2, NAN},
                        {a + 61, 20.0f},
                        {a + 62, 30.0f},
                        {a + 1560, NAN}});  // the next bucket
  reopen();
  // Written after start, so only the files hold it: a week's wall must not read them.
  data.writeSamples(3, {{a + 5000, 1.0f}});

  json raw = mon->Wall(std::nullopt, 3600, 0);
  EXPECT_EQ(raw["bucket"], 0);
  EXPECT_EQ(raw["width"], 2);
  EXPECT_EQ(raw["data"]["1"], json::array({json::array({now - 100, 5.5, 0}), json::array({now - 98, nullptr, 1})}));
  EXPECT_EQ(raw["data"]["3"], json::array());

  json buckets = mon->Wall(std::nullopt, 7200, 0);
  EXPECT_EQ(buckets["bucket"], 18);
  EXPECT_EQ(buckets["width"], 18);
  EXPECT_EQ(buckets["data"]["2"], json::array({json::array({b, 15, 0.333}), json::array({b + 18, nullptr, 1})}));
  EXPECT_EQ(buckets["data"]["3"], json::array());

  json week = mon->Wall(std::nullopt, 604800, 0);
  EXPECT_EQ(week["bucket"], 1512);
  EXPECT_EQ(week["width"], 1512);
  EXPECT_EQ(week["data"]["3"], json::array({json::array({a, 20, 0.25}), json::array({a + 1512, nullptr, 1})}));

  // Longer ranges are cut to 7 days, shorter ones widened to 60 s.
  EXPECT_EQ(mon->Wall(std::nullopt, 1e9, 0)["bucket"], 1512);
  EXPECT_EQ(mon->Wall(std::nullopt, 5, 0)["data"]["1"], json::array());
}

TEST_F(ViewsTest, WallSinceAndIdLists) {
  targets({target(1, "a", true, 2), target(2, "b", true, 1)});
  data.writeSamples(1, {{now - 100, 5.5f}, {now - 98, NAN}});
  data.writeSamples(2, {{now - 99, 7.0f}});
  reopen();

  json later = mon->Wall(std::nullopt, 3600, now - 99);
  EXPECT_EQ(later["data"], (json{{"1", json::array({json::array({now - 98, nullptr, 1})})}, {"2", json::array()}}));
  json none = mon->Wall(std::nullopt, 3600, now + 10);
  EXPECT_EQ(none["data"], (json{{"1", json::array()}, {"2", json::array()}}));

  EXPECT_EQ(mon->Wall(std::vector<std::int64_t>{}, 3600, 0)["data"], json::object());
  EXPECT_EQ(mon->Wall(std::vector<std::int64_t>{}, 604800, 0)["data"], json::object());
  json some = mon->Wall(std::vector<std::int64_t>{1, 99, 1}, 3600, 0);
  EXPECT_EQ(some["data"].size(), 1u);
  EXPECT_EQ(some["data"]["1"].size(), 2u);
}

// Every view averages the exact sum of the rounded times: 0.3 + 0.3 + 0.3 + 0.1 is 1 and its
// average of four, 0.25, rounds to 0.3 (summed as doubles it would be 0.24999999999999997).
TEST_F(ViewsTest, AveragesUseTheExactSum) {
  targets({target(1, "a")});
  double t0 = 180 * std::floor((now - 900) / 180);  // one history, wall and minute bucket
  data.writeSamples(1, {{t0 + 1, 0.3f}, {t0 + 2, 0.3f}, {t0 + 3, 0.3f}, {t0 + 4, 0.1f}});
  reopen();
  EXPECT_EQ(mon->Status()["targets"][0]["avg"], 0.3);
  json h = mon->History(1, 3600);
  EXPECT_EQ(h["summary"]["avg"], 0.3);
  ASSERT_EQ(h["points"].size(), 1u);
  EXPECT_EQ(h["points"][0][1], 0.3);
  for (double range : {7200.0, 604800.0}) {  // raw buckets, then minute aggregates
    json w = mon->Wall(std::nullopt, range, 0);
    ASSERT_EQ(w["data"]["1"].size(), 1u) << range;
    EXPECT_EQ(w["data"]["1"][0][1], 0.3) << range;
  }
}

// The dashboard's object of one target recomputed from its in-memory samples, written by the
// general JSON encoder in the dashboard's member order: the newest 300 samples, each answered
// time rounded to 3 decimals by the shared rounding, the sum of them exact.
ojson recomputedStatus(const tstate& t) {
  std::size_t n = t.samples.size(), first = n > 300 ? n - 300 : 0;
  std::int64_t sent = 0, lost = 0, sum = 0;
  double min = NAN, max = NAN;
  auto rounded = [](float rtt) { return std::isnan(rtt) ? ojson(nullptr) : onum(round(3, static_cast<double>(rtt))); };
  ojson spark = ojson::array();
  for (std::size_t i = first; i < n; i++) {
    float rtt = t.samples[i].rtt;
    sent++;
    if (n - i <= 60) spark.push_back(rounded(rtt));
    if (std::isnan(rtt)) {
      lost++;
      continue;
    }
    double v = round(3, static_cast<double>(rtt));
    sum += std::llround(v * 1000);
    min = std::isnan(min) ? v : std::min(min, v);
    max = std::isnan(max) ? v : std::max(max, v);
  }
  std::int64_t answered = sent - lost;
  ojson o;
  o["id"] = t.id;
  o["name"] = t.name;
  o["host"] = t.host;
  o["enabled"] = t.enabled;
  o["state"] = t.state;
  o["since"] = onum(t.since);
  o["sent"] = sent;
  o["last"] = n ? rounded(t.samples.back().rtt) : ojson(nullptr);
  o["loss"] = sent ? onum(round(1, static_cast<double>(lost) * 100 / static_cast<double>(sent))) : ojson(nullptr);
  o["min"] = onumOrNull(min);
  o["max"] = onumOrNull(max);
  o["avg"] = answered ? onum(round(1, static_cast<double>(sum) / 1000 / static_cast<double>(answered))) : ojson(nullptr);
  o["spark"] = std::move(spark);
  return o;
}

// The text between `"key":` and the next `,"next":` (or the closing brace) of a reply.
std::string memberText(const std::string& reply, const std::string& key, const std::string& next) {
  std::size_t a = reply.find("\"" + key + "\":");
  if (a == std::string::npos) return "";
  a += key.size() + 3;
  std::size_t b = next.empty() ? reply.size() - 1 : reply.find(",\"" + next + "\":", a);
  return b == std::string::npos ? "" : reply.substr(a, b - a);
}

// Probes answer from a script filled before each cycle: the probe runs on several tasks.
class StatusTest : public ViewsTest {
 protected:
  std::map<std::string, double> answers;

  void start(std::vector<Target> list) {
    targets(std::move(list));
    reopen();
    // A host without an answer (one added by the test) never answers.
    mon->probe = [this](const std::string& host, int) { return answers.contains(host) ? answers.at(host) : NAN; };
  }

  // The targets of the reply against the recomputation in display order.
  void expectRecomputed(const std::string& where) {
    SCOPED_TRACE(where);
    std::string reply = mon->StatusText();
    json parsed = json::parse(reply);
    ojson want = ojson::array();
    for (const json& t : parsed["targets"]) want.push_back(recomputedStatus(live(t["id"].get<std::int64_t>())));
    // Compared as values: a time such as "since" may come out one digit shorter than dumpJson
    // writes the same number.
    ASSERT_EQ(ojson::parse(memberText(reply, "targets", "events")), want);
  }
};

// Random answers through the probe loop: lost probes, halves of a thousandth, ties, times
// that rise and fall past the window's extremes, more cycles than the window holds (so that it
// wraps around), and a target whose old samples are trimmed away under the window.
TEST_F(StatusTest, FiguresAgreeWithRecomputationOverRandomCycles) {
  start({target(1, "a", true, 1), target(2, "b", true, 2), target(3, "c", true, 3), target(4, "d", false, 4)});
  // Target 2 starts with samples from beyond the raw window: the first cycle trims them, and
  // the window has to shrink with them.
  tstate& two = live(2);
  for (int i = 0; i < 120; i++) two.addSample({now - Monitor::kRawWindow - 500 + i, i % 5 ? 3.0f : NAN});
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> unit(0, 1);
  const float halves[] = {0.0005f, 1.2345f, 2.0625f, 7.5f, 12.3455f, 0.1f};
  auto answer = [&](double lostShare) {
    double u = unit(gen);
    if (u < lostShare) return static_cast<double>(NAN);
    if (u < 0.6) return static_cast<double>(halves[static_cast<std::size_t>(unit(gen) * std::size(halves))]);
    return std::floor(unit(gen) * 400000) / 1000;  // up to 400 ms in whole microseconds
  };
  expectRecomputed("before any cycle");
  for (int c = 0; c < 700; c++) {
    answers["a"] = answer(0.1);
    answers["b"] = answer(0.5);
    answers["c"] = c % 100 < 50 ? 2000.0 - c : answer(0.02);  // long falling runs
    mon->runCycle();
    if (c < 3 || c % 47 == 0 || c == 699) expectRecomputed("cycle " + std::to_string(c));
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(live(2).samples.size(), 700u);  // the old ones were trimmed at the first cycle
}

// Every kind of change shows in the very next reply: the text kept between changes is never
// served once the monitoring state has moved on.
TEST_F(StatusTest, TheNextReplyShowsEveryChange) {
  start({target(1, "a", true, 1), target(2, "b", true, 2)});
  answers = {{"a", 1.5}, {"b", NAN}};
  struct Change {
    const char* name;
    std::function<void()> make;
    std::function<void(const json&)> check;
  };
  auto targetOf = [](const json& st, std::int64_t id) {
    for (const json& t : st["targets"]) {
      if (t["id"] == id) return t;
    }
    return json();
  };
  const Change changes[] = {
      {"a probe cycle", [&] { mon->runCycle(); },
       [&](const json& st) {
         EXPECT_EQ(targetOf(st, 1)["last"], 1.5);
         EXPECT_EQ(targetOf(st, 2)["sent"], 1);
       }},
      {"another cycle", [&] { answers["a"] = 2.25; mon->runCycle(); },
       [&](const json& st) { EXPECT_EQ(targetOf(st, 1)["spark"], nums({1.5, 2.25})); }},
      {"a new name", [&] { ASSERT_TRUE(mon->Update(1, json{{"name", "router"}})); },
       [&](const json& st) { EXPECT_EQ(targetOf(st, 1)["name"], "router"); }},
      {"switched off", [&] { ASSERT_TRUE(mon->Update(2, json{{"enabled", false}})); },
       [&](const json& st) {
         EXPECT_EQ(targetOf(st, 2)["enabled"], false);
         EXPECT_EQ(targetOf(st, 2)["state"], "unknown");
       }},
      {"a target added", [&] { ASSERT_TRUE(mon->Add({{"10.9.8.7", "new"}})); },
       [&](const json& st) { EXPECT_EQ(st["targets"].size(), 3u); }},
      {"reordered", [&] { mon->Reorder({2, 1}); },
       [&](const json& st) { EXPECT_EQ(st["targets"][0]["id"], 2); }},
      {"a target removed", [&] { mon->Remove(2); },
       [&](const json& st) { EXPECT_TRUE(targetOf(st, 2).is_null()); }},
      {"settings", [&] { ASSERT_TRUE(mon->SetCfg(json{{"interval", 7}})); },
       [&](const json& st) { EXPECT_EQ(st["cfg"]["interval"], 7); }},
      {"memory reloaded from the files",
       [&] {
         data.writeSamples(1, {{nowF() + 0.5, 9.0f}});  // newer than every cycle so far
         mon->reloadMemory({1});
       },
       [&](const json& st) { EXPECT_EQ(targetOf(st, 1)["last"], 9); }},
      {"a cycle that makes an event",
       [&] {
         answers["a"] = NAN;
         for (int i = 0; i < 3; i++) mon->runCycle();
       },
       [&](const json& st) {
         ASSERT_FALSE(st["events"].empty());
         EXPECT_EQ(st["events"].back()["kind"], "down");
       }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    mon->StatusText();  // the text is kept from here on
    c.make();
    c.check(mon->Status());
    expectRecomputed("after the change");
  }
}

// Polls from several tasks while cycles and changes go on: every reply is whole, and no reply
// shows an older cycle than one that its own task saw before.
TEST_F(StatusTest, PollsDuringCyclesSeeWholeRepliesThatNeverGoBack) {
  start({target(1, "a", true, 1), target(2, "b", true, 2)});
  answers = {{"a", 1.25}, {"b", NAN}};
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> pollers;
  for (int p = 0; p < 3; p++) {
    pollers.emplace_back([&] {
      std::string text;
      std::int64_t seen = 0;
      while (!done) {
        mon->StatusText(text);
        json st = json::parse(text, nullptr, false);
        if (st.is_discarded() || st["targets"].size() != 2) {
          bad++;
          continue;
        }
        std::int64_t sent = st["targets"][0]["sent"];
        if (sent < seen) bad++;
        seen = sent;
      }
    });
  }
  for (int c = 0; c < 60; c++) {
    mon->runCycle();
    if (c % 10 == 0) ASSERT_TRUE(mon->Update(2, json{{"name", "b" + std::to_string(c)}}));
  }
  done = true;
  for (auto& t : pollers) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(mon->Status()["targets"][0]["sent"], 60);
}

// The events of the dashboard, byte for byte as the general encoder writes them (members in
// ascending key order): odd names, fractional times and durations.
TEST_F(StatusTest, EventsAsTheEncoderWritesThem) {
  targets({target(1, "a")});
  std::vector<Event> evs = {
      {1, 1, "روتر \"اصلی\" <a&b>", "10.0.0.1", 1734170000.123456, "down", 0},
      {2, 1, "tab\there", "h", 1734170060.5, "up", 60.376543},
      {3, 7, "", "", 1e-7, "end", 1e21},
  };
  events(evs);
  reopen();
  // Members in the order of the event log's lines.
  ojson want = ojson::array();
  for (const Event& e : evs) {
    want.push_back(ojson{{"id", e.id}, {"target_id", e.target_id}, {"name", e.name}, {"host", e.host},
                         {"ts", num(e.ts)}, {"kind", e.kind}, {"duration", num(e.duration)}});
  }
  std::string reply = mon->StatusText();
  EXPECT_EQ(memberText(reply, "events", ""), dumpJson(want));
}

}  // namespace
}  // namespace zozuv
