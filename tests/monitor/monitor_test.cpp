#include <gtest/gtest.h>

#include <filesystem>

#include "data_folder.h"
#include "support/repeat.h"

namespace zozuv {
namespace {

class MonitorTest : public MonitorFixture {
 protected:
  // Targets as saved, in display order: (id, host, order).
  std::vector<std::tuple<std::int64_t, std::string, std::int64_t>> saved() const {
    std::vector<std::tuple<std::int64_t, std::string, std::int64_t>> out;
    for (const auto& t : data.loadConfig().targets) out.emplace_back(t.id, t.host, t.order);
    return out;
  }

  int add(std::vector<AddItem> items) {
    auto n = mon->Add(std::move(items));
    EXPECT_TRUE(n.has_value()) << n.error().text;
    return n.value_or(-1);
  }
};

TEST_F(MonitorTest, AddCleansHostsAndSkipsDuplicatesByLetterCase) {
  EXPECT_EQ(add({{"HTTPS://192.168.1.1/admin", ""}}), 1);
  EXPECT_EQ(add({{"192.168.1.1", "again"}}), 0);
  EXPECT_EQ(add({{"Router.Lan", "r"}, {"router.LAN", "twice"}, {"nas", "  "}}), 2);
  EXPECT_EQ(add({{"ROUTER.lan", ""}}), 0);

  ConfigFile cf = data.loadConfig();
  ASSERT_EQ(cf.targets.size(), 3u);
  EXPECT_EQ(cf.targets[0].host, "192.168.1.1");
  EXPECT_EQ(cf.targets[0].name, "192.168.1.1");  // an empty name becomes the host
  EXPECT_EQ(cf.targets[1].host, "Router.Lan");   // letter case kept
  EXPECT_EQ(cf.targets[1].name, "r");
  EXPECT_EQ(cf.targets[2].name, "nas");
  EXPECT_EQ(cf.next_id, 4);
  EXPECT_EQ(mon->hostSet(), (std::set<std::string>{"192.168.1.1", "router.lan", "nas"}));
  EXPECT_EQ(mon->String(), "monitor(3 targets)");
}

TEST_F(MonitorTest, AddWithOneBadHostAddsNothing) {
  auto n = mon->Add({{"good.host", ""}, {"   ", ""}});
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().text, "آدرس نامعتبر است: «»");
  EXPECT_EQ(mon->String(), "monitor(0 targets)");
  EXPECT_FALSE(std::filesystem::exists(data.path("config.json")));
}

TEST_F(MonitorTest, NamesAreTrimmedAndCutTo80Characters) {
  add({{"a", repeat("ن", 100)}, {"b", "  " + repeat("x", 79) + "  "}});
  ConfigFile cf = data.loadConfig();
  EXPECT_EQ(cf.targets[0].name, repeat("ن", 80));
  EXPECT_EQ(cf.targets[1].name, repeat("x", 79));

  ASSERT_TRUE(mon->Update(1, {{"name", "  کوتاه  "}}));
  ASSERT_TRUE(mon->Update(2, {{"name", "   "}}));
  ASSERT_TRUE(mon->Update(2, {{"name", 5}}));
  EXPECT_EQ(mon->targetLabel(1), (std::pair<std::string, std::string>{"کوتاه", "a"}));
  EXPECT_EQ(mon->targetLabel(2).first, repeat("x", 79));
  EXPECT_EQ(mon->targetLabel(99), (std::pair<std::string, std::string>{"99", ""}));
}

TEST_F(MonitorTest, ReorderPlacesNamedIdsFirstAndNewTargetsLast) {
  data.writeConfig({.next_id = 6,
                    .targets = {target(1, "h1"), target(2, "h2"), target(3, "h3"), target(4, "h4"),
                                target(5, "h5")}});
  reopen();
  mon->Reorder({5, 3});
  using T = std::tuple<std::int64_t, std::string, std::int64_t>;
  EXPECT_EQ(saved(), (std::vector<T>{{5, "h5", 1}, {3, "h3", 2}, {1, "h1", 3}, {2, "h2", 4}, {4, "h4", 5}}));

  mon->Reorder({9, 2, 2, 4});  // unknown and repeated ids are ignored
  EXPECT_EQ(saved(), (std::vector<T>{{2, "h2", 1}, {4, "h4", 2}, {5, "h5", 3}, {3, "h3", 4}, {1, "h1", 5}}));

  add({{"h6", ""}});
  EXPECT_EQ(saved().back(), (T{6, "h6", 6}));
}

TEST_F(MonitorTest, UpdateEnabledReadsLooselyAndRestartsTheState) {
  add({{"h1", ""}});
  EXPECT_EQ(mon->Update(7, {{"enabled", false}}).error().text, "دستگاه پیدا نشد");

  mon->probe = [](const std::string&, int) { return 1.0; };
  mon->runCycle();
  tstate& t = live(1);
  ASSERT_EQ(t.state, "up");

  const std::pair<json, bool> cases[] = {
      {"no", true}, {"false", false}, {1, true}, {"", false}, {true, true}, {nullptr, false}};
  for (const auto& [value, enabled] : cases) {
    t.state = "up";
    t.fails = 2;
    t.since = 0;
    double before = nowF();
    ASSERT_TRUE(mon->Update(1, {{"enabled", value}}));
    EXPECT_EQ(t.enabled, enabled) << value.dump();
    EXPECT_EQ(data.loadConfig().targets[0].enabled, enabled) << value.dump();
    EXPECT_EQ(t.state, "unknown") << value.dump();
    EXPECT_EQ(t.fails, 0);
    EXPECT_GE(t.since, before);
  }
}

TEST_F(MonitorTest, SetCfgTakesTheIntegerPartAndClamps) {
  struct Case {
    json fields;
    Cfg want;
  };
  const Case cases[] = {
      {{{"interval", "7.9"}}, {7, 1000, 3, 30}},
      {{{"interval", 1000}}, {300, 1000, 3, 30}},
      {{{"interval", -3.5}, {"timeout_ms", 50}}, {1, 200, 3, 30}},
      {{{"fail_threshold", 1e300}, {"retention_days", -1e300}}, {1, 200, 20, 1}},
      {{{"retention_days", 18446744073709551615ull}, {"other", 1}}, {1, 200, 20, 3650}},
      {{{"timeout_ms", " 999.99 "}}, {1, 999, 20, 3650}},
  };
  for (const auto& c : cases) {
    auto got = mon->SetCfg(c.fields);
    ASSERT_TRUE(got.has_value()) << c.fields.dump();
    EXPECT_EQ(*got, c.want) << c.fields.dump();
    EXPECT_EQ(mon->Cfg(), c.want);
    EXPECT_EQ(data.loadConfig().cfg, c.want);
  }
}

TEST_F(MonitorTest, SetCfgWithABadValueChangesNothing) {
  const json bad[] = {
      {{"interval", 5}, {"timeout_ms", "abc"}},
      {{"interval", "nan"}},
      {{"fail_threshold", "inf"}},
      {{"retention_days", true}},
      {{"interval", nullptr}},
  };
  for (const auto& fields : bad) {
    auto got = mon->SetCfg(fields);
    ASSERT_FALSE(got.has_value()) << fields.dump();
    EXPECT_EQ(got.error().text, "مقدار نامعتبر برای تنظیمات");
    EXPECT_EQ(mon->Cfg(), kDefaultCfg) << fields.dump();
  }
  EXPECT_FALSE(std::filesystem::exists(data.path("config.json")));
}

TEST_F(MonitorTest, StartCorrectsNextIdAndDropsBadIds) {
  data.writeConfig({.next_id = 2,
                    .targets = {target(5, "five"), target(0, "zero"), target(3, "three"), target(-1, "neg"),
                                target(3, "three-again")},
                    .cfg = {0, 50, -2, 99999}});
  reopen();
  EXPECT_EQ(mon->Cfg(), (Cfg{2, 200, 1, 3650}));
  EXPECT_EQ(mon->String(), "monitor(2 targets)");
  EXPECT_EQ(mon->targetLabel(3).second, "three-again");  // a later entry replaces an earlier one

  add({{"six", ""}});
  using T = std::tuple<std::int64_t, std::string, std::int64_t>;
  EXPECT_EQ(saved(), (std::vector<T>{{3, "three-again", 0}, {5, "five", 0}, {6, "six", 1}}));
  EXPECT_EQ(data.loadConfig().next_id, 7);
}

TEST_F(MonitorTest, WithoutAConfigurationNewIdsStartAboveEveryIdOnDisk) {
  // The configuration was set aside (broken) or deleted, but the samples and events of its
  // targets are still there: a new target must not take over an old one's history.
  double now = nowF();
  struct Case {
    const char* what;
    std::vector<std::int64_t> sampleIds, eventTargets;
    std::int64_t want;
  };
  const Case cases[] = {
      {"sample files hold the largest id", {3, 12}, {4}, 13},
      {"the event log holds the largest id", {3}, {9, 2}, 10},
      {"nothing on disk", {}, {}, 1},
  };
  for (const char* config : std::vector<const char*>{"{not json", nullptr}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (config ? ", broken configuration" : ", no configuration"));
      data.renew();
      if (config) data.write("config.json", config);
      for (auto id : c.sampleIds) data.writeSamples(id, {{now - 3 * 86400, 1}, {now - 60, 2}});
      data.write("samples/notes/77.txt", "not a sample file");
      data.write("samples/" + dayOf(now) + "/99x.bin", "not a sample file either");
      std::int64_t evId = 1;
      for (auto target : c.eventTargets) events({{evId++, target, "old", "old", now - 100, "down", 0}});
      reopen();

      EXPECT_EQ(add({{"new.host", ""}}), 1);
      EXPECT_EQ(data.loadConfig().targets.at(0).id, c.want);
      EXPECT_TRUE(mon->samplesSince(c.want, 0).empty());
      EXPECT_TRUE(mon->Events(100, c.want).empty());
    }
  }
}

TEST_F(MonitorTest, StartWithNothingUsesDefaults) {
  EXPECT_EQ(mon->Cfg(), kDefaultCfg);
  EXPECT_EQ(add({{"h", ""}}), 1);
  EXPECT_EQ(data.loadConfig().targets.at(0).id, 1);
  EXPECT_EQ(live(1).state, "unknown");
}

TEST_F(MonitorTest, AFailedSaveIsLoggedAndTheChangeStaysInMemory) {
  // A folder in the way of config.json makes the final rename fail.
  std::filesystem::create_directories(data.path("config.json/blocker"));
  EXPECT_EQ(add({{"h1", "one"}}), 1);
  EXPECT_EQ(mon->targetLabel(1).first, "one");
  EXPECT_NE(data.log().find("save config: "), std::string::npos) << data.log();
}

TEST_F(MonitorTest, RemoveDeletesSampleFilesButKeepsEvents) {
  data.writeConfig({.next_id = 3, .targets = {target(1, "h1"), target(2, "h2")}});
  double now = nowF();
  data.writeSamples(1, {{now - 3 * 86400, 1}, {now - 60, 2}});
  data.writeSamples(2, {{now - 60, 3}});
  data.write("events.jsonl", encodeEvent({4, 1, "h1", "h1", now - 100, "down", 0}) + "\n");
  reopen();

  mon->Remove(1);
  mon->Remove(42);  // unknown: saved, nothing deleted
  EXPECT_EQ(mon->String(), "monitor(1 targets)");
  EXPECT_TRUE(store->Read(1, 0, now + 10).empty());
  EXPECT_EQ(store->Read(2, 0, now + 10).size(), 1u);
  EXPECT_EQ(data.loadConfig().targets.size(), 1u);
  EXPECT_EQ(MonitorPeek::events(*mon).size(), 1u);
  EXPECT_EQ(store->LoadEvents().size(), 1u);
}

TEST_F(MonitorTest, UIBytesAreKeptAndSaved) {
  mon->SetUI(R"({"wall":[1,2]})");
  EXPECT_EQ(mon->UI(), R"({"wall":[1,2]})");
  reopen();
  EXPECT_EQ(json::parse(mon->UI()), json::parse(R"({"wall":[1,2]})"));
  mon->SetUI("");
  EXPECT_EQ(mon->UI(), "");
}

}  // namespace
}  // namespace zozuv
