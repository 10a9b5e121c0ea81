// Restore of backup archives into a monitor: merge and replace, samples, events, the page
// layout and the retention; damaged, truncated and foreign files refused with nothing changed.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "backup/archive.h"
#include "backup/restore.h"
#include "backup/zip_check.h"
#include "monitor/data_folder.h"

namespace zozuv {
namespace {

using testing::pythonWriteZip;

// A second installation whose archives are restored into the fixture's monitor.
struct Source {
  DataFolder data;
  std::unique_ptr<Store> store;
  std::unique_ptr<Monitor> mon;

  void open() {
    mon.reset();
    store.reset();
    store = std::move(*Store::open(data.dir.str()));
    mon = std::move(*Monitor::create(*store));
  }

  // The archive written to a file of this folder.
  std::string archive(bool history) {
    std::string path = data.path("archive.zip");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto n = writeBackup(*mon, [&](std::string_view b) -> Status {
      out.write(b.data(), static_cast<std::streamsize>(b.size()));
      return {};
    }, history);
    EXPECT_TRUE(n) << n.error().text;
    return path;
  }
};

std::string summary(const Result<ojson>& r) { return r ? dumpJson(*r) : "error: " + r.error().text; }

class RestoreTest : public MonitorFixture {
 protected:
  std::vector<Target> targetsNow() {
    std::vector<Target> out;
    for (const auto& t : mon->snapshot().targets) out.push_back(t);
    return out;
  }
  Source src;
};

TEST_F(RestoreTest, AnArchiveOfThisMonitorAddsNothing) {
  targets({{1, "Router", "10.0.0.1", true, 0}, {2, "NAS", "nas.lan", false, 0}});
  events({{1, 1, "Router", "10.0.0.1", 1734000000.25, "down", 0}});
  reopen();
  double t = nowF() - 3600;
  data.writeSamples(1, {{t, 1.5f}, {t + 2, NAN}});
  std::string path = data.path("self.zip");
  {
    std::ofstream out(path, std::ios::binary);
    ASSERT_TRUE(writeBackup(*mon, [&](std::string_view b) -> Status {
      out.write(b.data(), static_cast<std::streamsize>(b.size()));
      return {};
    }, true));
  }
  auto r = Restore(*mon, path, {});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(dumpJson(*r), R"({"targets":2,"added":0,"updated":0,"removed":0,"samples":0,"events":0,"settings":true})");
  EXPECT_EQ(store->Read(1, 0, 1e10).size(), 2u);
  EXPECT_EQ(MonitorPeek::events(*mon).size(), 1u);
}

TEST_F(RestoreTest, MergesTargetsSamplesEventsAndTheLayoutIntoAnotherInstallation) {
  // Here: a router known under another letter case, and a printer the archive lacks.
  targets({{1, "Edge", "ROUTER.lan", true, 0}, {2, "Printer", "10.0.0.50", true, 0}});
  events({{5, 1, "Edge", "ROUTER.lan", 1734000000.21, "down", 0}});
  reopen();

  ConfigFile cf;
  cf.next_id = 10;
  cf.targets = {{3, "Core router", "router.lan", true, 0}, {9, "", "10.0.0.7", false, 0}, {4, "Bad", "-x", true, 0}};
  cf.cfg = {7, 800, 5, 60};
  cf.ui = R"({"layout":{"3":[1,2,3,4],"9":[5,6,7,8],"77":[0,0,0,0],"x":[1,1,1,1]},"ranges":{"9":600},"mode":"free"})";
  src.data.writeConfig(cf);
  double t = nowF() - 7200;
  std::vector<Sample> s3{{t, 1.25f}, {t + 2, NAN}, {t + 4, 3.5f}};
  std::vector<Sample> s9{{t + 1, 9.0f}};
  src.data.writeSamples(3, s3);
  src.data.writeSamples(9, s9);
  src.data.writeSamples(4, {{t, 1.0f}});  // a target whose host is refused: ignored
  src.data.write("events.jsonl",
                 encodeEvent({1, 3, "Core router", "router.lan", 1734000000.24, "down", 0}) + "\n" +  // same tenth
                     encodeEvent({2, 3, "Core router", "router.lan", 1734000600, "up", 600}) + "\n" +
                     "not json\n" + encodeEvent({3, 9, "", "10.0.0.7", 1733990000, "down", 0}) + "\n" +
                     encodeEvent({4, 42, "gone", "gone", 1733990001, "down", 0}) + "\n");
  src.open();

  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  auto r = Restore(*mon, src.archive(true), {}, [&](std::int64_t d, std::int64_t n) { calls.emplace_back(d, n); });
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(dumpJson(*r), R"({"targets":3,"added":1,"updated":1,"removed":0,"samples":4,"events":2,"settings":true})");
  EXPECT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls.back(), std::make_pair(std::int64_t{3}, std::int64_t{3}));

  std::vector<Target> now = targetsNow();
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(now[0], (Target{1, "Core router", "ROUTER.lan", true, 0}));
  EXPECT_EQ(now[1], (Target{2, "Printer", "10.0.0.50", true, 0}));
  EXPECT_EQ(now[2], (Target{100, "10.0.0.7", "10.0.0.7", false, 0})) << "named after its host";

  auto read1 = store->Read(1, 0, 1e10);
  ASSERT_EQ(read1.size(), 3u);
  EXPECT_EQ(double{read1[0].ts}, t);
  EXPECT_EQ(float{read1[2].rtt}, 3.5f);
  EXPECT_TRUE(std::isnan(float{read1[1].rtt}));
  EXPECT_EQ(store->Read(100, 0, 1e10).size(), 1u);
  EXPECT_EQ(live(1).samples.size(), 3u) << "the memory of touched targets is reloaded";

  const auto& evs = MonitorPeek::events(*mon);
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[0].target_id, 100);
  EXPECT_EQ(evs[0].host, "10.0.0.7");
  EXPECT_EQ(evs[1].id, 5);
  EXPECT_EQ(evs[2].target_id, 1);
  EXPECT_EQ(evs[2].name, "Core router");
  EXPECT_GT(evs[2].id, 5);
  EXPECT_EQ(store->LoadEvents().size(), 3u) << "the event log is rewritten";

  EXPECT_EQ(mon->Cfg(), (Cfg{7, 800, 5, 60}));
  EXPECT_EQ(json::parse(mon->UI()),
            json::parse(R"({"layout":{"1":[1,2,3,4],"100":[5,6,7,8]},"ranges":{"100":600},"mode":"free"})"));
  EXPECT_EQ(data.loadConfig().targets.size(), 3u) << "saved";

  // The same archive again adds nothing.
  auto again = Restore(*mon, src.archive(true), {});
  ASSERT_TRUE(again);
  EXPECT_EQ(dumpJson(*again), R"({"targets":3,"added":0,"updated":0,"removed":0,"samples":0,"events":0,"settings":true})");
}

TEST_F(RestoreTest, ReplaceRemovesTheOthersAndSettingsCanStayAsTheyAre) {
  targets({{1, "A", "10.0.0.1", true, 0}, {2, "B", "10.0.0.2", true, 0}, {3, "C", "10.0.0.3", true, 0}});
  reopen();
  data.writeSamples(3, {{nowF() - 60, 1.0f}});
  mon->SetUI(R"({"mode":"grid"})");
  Cfg before = mon->Cfg();
  ConfigFile cf;
  cf.targets = {{1, "A", "10.0.0.1", true, 0}, {2, "Z", "10.0.0.9", true, 0}};
  cf.cfg = {9, 900, 9, 9};
  cf.ui = R"({"mode":"free"})";
  src.data.writeConfig(cf);
  src.open();
  auto r = Restore(*mon, src.archive(false), {.Replace = true, .Settings = false});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(dumpJson(*r), R"({"targets":2,"added":1,"updated":0,"removed":2,"samples":0,"events":0,"settings":false})");
  std::vector<std::string> hosts;
  for (const auto& t : targetsNow()) hosts.push_back(t.host);
  EXPECT_EQ(hosts, (std::vector<std::string>{"10.0.0.1", "10.0.0.9"}));
  EXPECT_TRUE(store->Read(3, 0, 1e10).empty()) << "a removed target's samples go with it";
  EXPECT_EQ(mon->Cfg(), before);
  EXPECT_EQ(mon->UI(), R"({"mode":"grid"})");
}

TEST_F(RestoreTest, OldSamplesRaiseTheRetentionToKeepThem) {
  targets({{1, "A", "10.0.0.1", true, 0}});
  reopen();
  ASSERT_TRUE(mon->SetCfg(json{{"retention_days", 365}}));
  ConfigFile cf;
  cf.targets = {{1, "A", "10.0.0.1", true, 0}};
  cf.cfg = kDefaultCfg;
  src.data.writeConfig(cf);
  double old = nowF() - 400 * 86400.0;
  src.data.writeSamples(1, {{old, 2.0f}});
  src.open();
  auto r = Restore(*mon, src.archive(true), {.Replace = false, .Settings = false});
  ASSERT_TRUE(r) << r.error().text;
  std::tm tm = localTm(nowF());
  if (tm.tm_hour >= 2 && tm.tm_hour < 22) {  // 400 whole days plus part of today, rounded up, plus 2
    EXPECT_EQ((*r)["retention"], 403) << summary(r);
    EXPECT_EQ(mon->Cfg().retention_days, 403);
  }
  EXPECT_EQ(store->Read(1, 0, 1e10).size(), 1u);
}

// Every refused file leaves targets, settings, samples and events exactly as they were, even
// with replace asked for.
TEST_F(RestoreTest, DamagedTruncatedAndForeignFilesAreRefusedWithNothingChanged) {
  targets({{1, "Keep", "10.0.0.1", true, 0}, {2, "Also", "10.0.0.2", true, 0}});
  events({{1, 1, "Keep", "10.0.0.1", 1734000000, "down", 0}});
  reopen();
  data.writeSamples(2, {{nowF() - 60, 1.0f}});

  ConfigFile cf;
  cf.targets = {{1, "Other", "10.0.0.99", true, 0}};
  cf.cfg = {9, 900, 9, 9};
  src.data.writeConfig(cf);
  std::string random(40000, '\0');
  std::mt19937 rng(3);
  for (auto& c : random) c = static_cast<char>(rng());
  src.data.write("samples/2024-12-14/1.bin", random.substr(0, 39996));
  src.open();
  std::string good = slurp(src.archive(true));

  std::string damaged = good;
  size_t at = damaged.find(random.substr(20000, 32));  // incompressible: stored as it is
  ASSERT_NE(at, std::string::npos);
  damaged[at + 5] = static_cast<char>(damaged[at + 5] ^ 0x40);

  const std::string config = encodeConfig(cf);
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
    const char* message;
  };
  const Case cases[] = {
      {"not a zip", [](const std::string& p) { spit(p, "PK but nothing else"); }, "این فایل، پشتیبان Zozuv نیست"},
      {"truncated", [&](const std::string& p) { spit(p, good.substr(0, good.size() / 2)); }, "این فایل، پشتیبان Zozuv نیست"},
      {"tail cut", [&](const std::string& p) { spit(p, good.substr(0, good.size() - 10)); }, "این فایل، پشتیبان Zozuv نیست"},
      {"damaged entry", [&](const std::string& p) { spit(p, damaged); }, "فایل پشتیبان خراب است"},
      {"no config.json", [&](const std::string& p) { pythonWriteZip(p, {{"manifest.json", "{}"}, {"events.jsonl", ""}}); },
       "این فایل، پشتیبان Zozuv نیست (config.json ندارد)"},
      {"config.json not json", [&](const std::string& p) { pythonWriteZip(p, {{"config.json", "{nope"}}); },
       "فایل پشتیبان خراب است"},
      {"another program's config.json", [&](const std::string& p) { pythonWriteZip(p, {{"config.json", R"({"name":"x"})"}}); },
       "این فایل، پشتیبان Zozuv نیست"},
      {"a ../ name", [&](const std::string& p) { pythonWriteZip(p, {{"config.json", config}, {"../samples/2024-12-14/1.bin", std::string(12, 'x')}}); },
       "فایل پشتیبان خراب است"},
      {"an absolute name", [&](const std::string& p) { pythonWriteZip(p, {{"config.json", config}, {"/etc/x", "x"}}); },
       "فایل پشتیبان خراب است"},
      {"an entry inflating past its cap",
       [&](const std::string& p) { pythonWriteZip(p, {{"config.json", config}, {"samples/2024-12-14/1.bin", std::string(65u << 20, '\0')}}); },
       "فایل پشتیبان خراب است"},
  };
  std::string configBefore = data.read("config.json"), eventsBefore = data.read("events.jsonl");
  auto samplesBefore = store->Read(2, 0, 1e10).size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = data.path("upload.zip");
    c.make(path);
    auto r = Restore(*mon, path, {.Replace = true, .Settings = true});
    ASSERT_FALSE(r) << summary(r);
    EXPECT_EQ(r.error().text, c.message);
    EXPECT_EQ(data.read("config.json"), configBefore);
    EXPECT_EQ(data.read("events.jsonl"), eventsBefore);
    EXPECT_EQ(store->Read(2, 0, 1e10).size(), samplesBefore);
    EXPECT_EQ(targetsNow().size(), 2u);
  }
  // The good one, for contrast, does replace.
  spit(data.path("upload.zip"), good);
  auto r = Restore(*mon, data.path("upload.zip"), {.Replace = true, .Settings = true});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ((*r)["removed"], 2);
}

TEST(ImportSamples, MergesByTimeToTheTenthAndPlacesEachSampleByItsOwnDay) {
  DataFolder data;
  auto store = std::move(*Store::open(data.dir.str()));
  double day1 = 1734170000, day2 = day1 + 86400;
  ASSERT_TRUE(store->Append({{5, day1, 1.0f}}));  // an open append file that the import must not clash with
  auto n = store->ImportSamples(5, {{day2, 4.0f}, {day1 + 0.04, 2.0f}, {day1 - 10, 3.0f}, {day1 - 10, 9.0f}});
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_EQ(*n, 2) << "one duplicate of a stored time, one within the import";
  ASSERT_TRUE(store->Append({{5, day1 + 5, 5.0f}}));
  auto all = store->Read(5, 0, 1e10);
  std::vector<double> times;
  for (const auto& s : all) times.push_back(double{s.ts});  // a copy: the record is packed
  if (dayOf(day1) == dayOf(day1 - 10)) {
    EXPECT_EQ(times, (std::vector<double>{day1 - 10, day1, day1 + 5, day2}));
  }
  EXPECT_EQ(std::filesystem::file_size(store->samplePath(dayOf(day2), 5)), 12u);
}

}  // namespace
}  // namespace zozuv
