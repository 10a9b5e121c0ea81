// Workspaces and data files imported into a real Monitor over a data folder of its own: the
// targets, the wall layout, the samples on disk, the events and the retention that result.
#include "importers/multiping_import.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/clock.h"
#include "monitor/data_folder.h"
#include "multiping_writer.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;

class MultiPingImport : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) oldTZ = tz;
    ::setenv("TZ", "<+0330>-03:30", 1);
    ::tzset();
  }
  void TearDown() override {
    mon.reset();
    store.reset();
    if (oldTZ) {
      ::setenv("TZ", oldTZ->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  void start(const ConfigFile& cf, const std::vector<Event>& events = {}) {
    data.write("config.json", encodeConfig(cf));
    for (const auto& e : events) data.write("events.jsonl", encodeEvent(e) + "\n");
    open();
  }
  void open() {
    mon.reset();
    store.reset();
    auto st = Store::open(data.dir.str());
    ASSERT_TRUE(st) << st.error().text;
    store = std::move(*st);
    auto m = Monitor::create(*store);
    ASSERT_TRUE(m) << m.error().text;
    mon = std::move(*m);
  }

  // host -> (name, id), in display order
  std::vector<std::tuple<std::string, std::string, std::int64_t>> targets() {
    std::vector<std::tuple<std::string, std::string, std::int64_t>> out;
    for (const auto& t : mon->snapshot().targets) out.emplace_back(t.host, t.name, t.id);
    return out;
  }
  std::int64_t idOf(const std::string& host) {
    for (const auto& [h, n, id] : targets())
      if (h == host) return id;
    return 0;
  }

  DataFolder data;
  std::unique_ptr<Store> store;
  std::unique_ptr<Monitor> mon;
  std::optional<std::string> oldTZ;
};

// ---- workspaces ----

TEST_F(MultiPingImport, WorkspaceAddsAndNamesTargetsButKeepsTheUsersNames) {
  ConfigFile cf;
  cf.next_id = 5;
  cf.targets = {{2, "127.0.0.1", "127.0.0.1", false, 1}, {4, "NAS box", "127.0.0.9", false, 2}};
  start(cf);
  auto file = parseMWS(
      "[Targets]\nCount=6\nDest1=127.0.0.1 Main router\nDest2=127.0.0.9 Storage\nDest3=127.0.0.5\n"
      "Dest4=HTTP://127.0.0.7/status Camera\nDest5=bad!host Nope\nDest6=127.0.0.5 Second name\n");
  ASSERT_TRUE(file);
  ojson r = ImportMWS(*mon, *file);
  EXPECT_EQ(r["targets"], 6);
  EXPECT_EQ(r["added"], 2);
  EXPECT_EQ(r["renamed"], 2) << "the router, and the host added unnamed, then named by its second entry";
  using T = std::tuple<std::string, std::string, std::int64_t>;
  std::vector<T> want{{"127.0.0.1", "Main router", 2}, {"127.0.0.9", "NAS box", 4}, {"127.0.0.5", "Second name", 5},
                      {"127.0.0.7", "Camera", 6}};
  EXPECT_EQ(targets(), want) << "new targets at the end of the list; the duplicate finds the first";
  // Saved at once: a fresh start reads the same.
  open();
  EXPECT_EQ(targets(), want);
  // Nothing changes on a second import: nothing to save, nothing counted.
  r = ImportMWS(*mon, *file);
  EXPECT_EQ(r["added"], 0);
  EXPECT_EQ(r["renamed"], 0);
}

TEST_F(MultiPingImport, WorkspaceWindowsBecomeTheWallLayout) {
  start({});
  auto file = parseMWS(
      "[Targets]\nDest1=127.0.0.1 A\nDest2=127.0.0.2 B\nDest3=127.0.0.3 C\nDest4=Router.LAN\n"
      "[Graph]\nTimeGraphTime=5\n"
      "[FloatingGraphFrame1]\nHost1=127.0.0.1\nLeft=100\nTop=50\nWidth=400\nHeight=200\nTimeGraphTime=60\n"
      "[FloatingGraphFrame2]\nHost1=127.0.0.2\nLeft=0\nTop=-5\nWidth=100\nHeight=40\nTimeGraphTime=60\n"
      "[FloatingGraphFrame3]\nHost1=127.0.0.3\nLeft=-20\nTop=10\nWidth=300\nHeight=100\nTimeGraphTime=10\n"
      "[FloatingGraphFrame4]\nHost1=router.lan\nLeft=1\nTop=2\nWidth=300\nHeight=300\n"
      "[FloatingGraphFrame5]\nHost1=10.9.9.9\nLeft=1\nTop=2\nWidth=300\nHeight=300\n"
      "[FloatingGraphFrames]\nHost1=127.0.0.1\n");
  ASSERT_TRUE(file);
  ojson r = ImportMWS(*mon, *file);
  std::string a = std::to_string(idOf("127.0.0.1")), b = std::to_string(idOf("127.0.0.2")),
              c = std::to_string(idOf("127.0.0.3")), d = std::to_string(idOf("Router.LAN"));
  EXPECT_EQ(r["frames"], 5);
  EXPECT_EQ(r["default_range"], 3600) << "two windows of 60 minutes against one of 10 each";
  EXPECT_EQ(r["layout"][a], ojson::parse("[107,50,386,192]"));
  EXPECT_EQ(r["layout"][b], ojson::parse("[7,0,120,44]"));
  EXPECT_EQ(r["layout"][c], ojson::parse("[0,10,286,92]"));
  EXPECT_EQ(r["layout"][d], ojson::parse("[8,2,286,292]")) << "hosts matched with letter case ignored";
  EXPECT_EQ(r["layout"].size(), 4u) << "a window of a host that is not listed is left out";
  EXPECT_EQ(r["ranges"], ojson::parse(R"({")" + c + R"(":600})"));
  // The summary's members in their fixed order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"targets", "added", "renamed", "layout", "ranges", "default_range", "frames"}));
}

TEST_F(MultiPingImport, DefaultSpanOfTheWall) {
  struct Case {
    const char* what;
    std::string graph, frames;
    int want;
  } cases[] = {
      {"a tie goes to the smaller span", "", "30 30 20 20 45", 1200},
      {"no window with a span: the workspace's", "TimeGraphTime=15", "0 0", 900},
      {"nothing at all: 10 minutes", "", "", 600},
      {"a default below one minute: 10 minutes", "TimeGraphTime=-3", "", 600},
  };
  for (const auto& c : cases) {
    std::string text = "[Targets]\nDest1=127.0.0.1\n[Graph]\n" + c.graph + "\n";
    int n = 0;
    for (std::size_t at = 0; at < c.frames.size();) {
      std::size_t sp = c.frames.find(' ', at);
      std::string m = c.frames.substr(at, sp == std::string::npos ? std::string::npos : sp - at);
      at = sp == std::string::npos ? c.frames.size() : sp + 1;
      text += "[FloatingGraphFrame" + std::to_string(++n) + "]\nHost1=127.0.0.1\nTimeGraphTime=" + m + "\n";
    }
    start({});
    auto file = parseMWS(text);
    ASSERT_TRUE(file) << c.what;
    EXPECT_EQ(ImportMWS(*mon, *file)["default_range"], c.want) << c.what;
  }
}

// ---- data files ----

struct Recorded {
  mpData data;
  double t0;
};

// Two hosts recorded every 2 seconds from t0: the first with an outage in the middle, the
// second ending down; a third whose host text no monitor takes.
Recorded recording(double t0) {
  mpwrite::Data d;
  for (int i = 0; i < 12; ++i) d.times.push_back(mpwrite::oleOf(t0 + 2 * i, mpwrite::kZoneOffset));
  d.list.push_back({"127.0.0.1", "Core", 0, {3, 4, -1, -1, -1, 5, 6, 7, 8, 9, 10, 11}});
  d.list.push_back({"127.0.0.2", " - -- ", 6, {20, -1, -1, -1, -1, -1}});
  d.list.push_back({"no host here!", "Refused", 0, {1, 2, 3}});
  d.list.front().desc += std::string(600, ' ');  // a body over 512 bytes
  auto parsed = parseMPData(mpwrite::file(mpwrite::zlib(mpwrite::body(d))));
  if (!parsed) throw std::runtime_error(parsed.error().text);
  return {std::move(*parsed), t0};
}

TEST_F(MultiPingImport, DataFileBecomesSamplesEventsAndTargets) {
  double t0 = std::floor(nowF()) - 99.5 * 86400;  // raises a retention of 30 days to 102
  ConfigFile cf;
  cf.next_id = 2;
  cf.targets = {{1, "Router", "127.0.0.1", false, 1}};
  cf.cfg = {2, 1000, 3, 30};
  // Recorded here before: one event inside the imported stretch, one after it, and a sample
  // the file holds as well.
  start(cf, {{1, 1, "Router", "127.0.0.1", t0 + 3, "down", 0}, {2, 1, "Router", "127.0.0.1", t0 + 100, "up", 97}});
  ASSERT_TRUE(store->ImportSamples(1, {{t0 + 2, 4.0f}}));

  auto rec = recording(t0);
  std::vector<std::pair<std::int64_t, std::int64_t>> steps;
  auto r = ImportMPData(*mon, rec.data, [&](std::int64_t p, std::int64_t n) { steps.emplace_back(p, n); });
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ((*r)["hosts"], 3);
  EXPECT_EQ((*r)["added"], 1);
  EXPECT_EQ((*r)["renamed"], 0) << "Router was named by the user";
  EXPECT_EQ((*r)["samples"], 18);
  EXPECT_EQ((*r)["new_samples"], 17);
  EXPECT_EQ((*r)["events"], 4);
  EXPECT_NEAR((*r)["first"].get<double>(), t0, 1e-5);
  EXPECT_NEAR((*r)["last"].get<double>(), t0 + 22, 1e-5);
  EXPECT_EQ((*r)["retention"], 102);
  EXPECT_EQ(mon->Cfg().retention_days, 102);
  EXPECT_EQ(steps, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 3}, {2, 3}}));

  std::int64_t second = idOf("127.0.0.2");
  EXPECT_EQ(targets().back(), std::make_tuple(std::string("127.0.0.2"), std::string("127.0.0.2"), second))
      << "a description of blanks and dashes names nothing";

  // On disk, each moment once, lost probes as NaN.
  auto router = store->Read(1, t0 - 1, t0 + 30);
  ASSERT_EQ(router.size(), 12u);
  EXPECT_FLOAT_EQ(router[0].rtt, 3.0f);
  EXPECT_FLOAT_EQ(router[1].rtt, 4.0f) << "the stored sample stays";
  EXPECT_TRUE(std::isnan(router[2].rtt));
  EXPECT_EQ(store->Read(second, t0 - 1, t0 + 30).size(), 6u);

  // Events: the one inside the stretch replaced, the later one kept, all in time order.
  auto kinds = [&] {
    std::vector<std::tuple<std::int64_t, std::string, long long, long long>> out;
    auto list = mon->Events(100, 0);
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      out.emplace_back(it->target_id, it->kind, std::llround(it->ts - t0), std::llround(it->duration));
    return out;
  };
  using E = std::tuple<std::int64_t, std::string, long long, long long>;
  std::vector<E> want{{1, "down", 8, 0}, {1, "up", 10, 2}, {second, "down", 18, 0}, {second, "end", 23, 5}, {1, "up", 100, 97}};
  EXPECT_EQ(kinds(), want);
  for (const Event& e : mon->Events(100, 0)) {
    EXPECT_EQ(e.host, e.target_id == 1 ? "127.0.0.1" : "127.0.0.2");
    EXPECT_EQ(e.name, e.target_id == 1 ? "Router" : "127.0.0.2");
  }
  // The event log holds the same, and the ids stay unique.
  auto logged = store->LoadEvents();
  ASSERT_EQ(logged.size(), 5u);
  std::set<std::int64_t> ids;
  for (const auto& e : logged) ids.insert(e.id);
  EXPECT_EQ(ids.size(), 5u);

  // The report over the imported period sees the history and the outages.
  auto rows = mon->Report({1, second}, t0 - 1, t0 + 60);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].sent, 12);
  EXPECT_EQ(rows[0].received, 9);
  EXPECT_EQ(rows[0].outages, 1);
  EXPECT_EQ(rows[1].outages, 1);

  // The same file again adds nothing: no sample, no doubled event, no new target.
  r = ImportMPData(*mon, rec.data);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ((*r)["new_samples"], 0);
  EXPECT_EQ((*r)["added"], 0);
  EXPECT_EQ((*r)["events"], 4);
  EXPECT_FALSE(r->contains("retention")) << "102 days already";
  EXPECT_EQ(kinds(), want);
  EXPECT_EQ(store->LoadEvents().size(), 5u);
  EXPECT_EQ(store->Read(1, t0 - 1, t0 + 30).size(), 12u);
}

TEST_F(MultiPingImport, ASampleFileThatCannotBeWrittenStopsTheImport) {
  double t0 = std::floor(nowF()) - 3 * 86400;
  ConfigFile cf;
  cf.cfg = {2, 1000, 3, 3650};
  start(cf);
  // Where the second host's day file is written through, a folder stands in the way.
  auto rec = recording(t0);
  std::string blocked = store->samplePath(dayOf(t0), 2) + ".tmp";
  fs::create_directories(blocked);
  auto r = ImportMPData(*mon, rec.data);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("نوشتن " + store->samplePath(dayOf(t0), 2) + ": ")) << r.error().text;
  // What was done before stays: both targets, the first host's samples.
  EXPECT_EQ(targets().size(), 2u);
  EXPECT_EQ(store->Read(1, t0 - 1, t0 + 30).size(), 12u);
  EXPECT_TRUE(store->Read(2, t0 - 1, t0 + 30).empty());
}

}  // namespace
}  // namespace zozuv
