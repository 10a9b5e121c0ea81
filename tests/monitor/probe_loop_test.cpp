#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "data_folder.h"

namespace zozuv {
namespace {

// Probes answer from a script: the host's entry in `answers` says what its next probe gives.
class ProbeLoopTest : public MonitorFixture {
 protected:
  std::map<std::string, double> answers;

  void start(std::vector<Target> targets, std::int64_t threshold) {
    data.writeConfig({.next_id = 100, .targets = std::move(targets), .cfg = {2, 1000, threshold, 30}});
    reopen();
    mon->probe = [this](const std::string& host, int) { return answers.at(host); };
  }

  std::vector<Event> eventsOnDisk() { return store->LoadEvents(); }
};

struct Script {
  std::int64_t threshold;
  std::string probes;  // per cycle: U answered, L lost
  std::string states;  // state after each cycle: n unknown, u up, d down
  std::string events;  // event made by each cycle: D down, U up, . none
};

TEST_F(ProbeLoopTest, OutageStateMachine) {
  const Script scripts[] = {
      {3, "LLLLLU", "nndddu", "..D..U"},  // down from the start, never up before
      {3, "ULLULLLL", "uuuuuudd", "......D."},
      {1, "LUL", "dud", "DUD"},
      {1, "ULL", "udd", ".D."},
      {2, "LLUU", "nduu", ".DU."},
  };
  for (const auto& sc : scripts) {
    SCOPED_TRACE(sc.probes + " with threshold " + std::to_string(sc.threshold));
    data.renew();  // each script on an empty folder
    start({target(1, "h1")}, sc.threshold);

    std::vector<Event> want;
    for (std::size_t c = 0; c < sc.probes.size(); ++c) {
      answers["h1"] = sc.probes[c] == 'U' ? 4.5 : NAN;
      double before = live(1).since;
      mon->runCycle();
      const tstate& t = live(1);
      double ts = t.samples.back().ts;
      EXPECT_EQ(t.state, std::string(sc.states[c] == 'n' ? "unknown" : sc.states[c] == 'u' ? "up" : "down"))
          << "cycle " << c;
      bool changed = c == 0 ? sc.states[c] != 'n' : sc.states[c] != sc.states[c - 1];
      EXPECT_EQ(t.since, changed ? ts : before) << "cycle " << c;
      if (sc.events[c] == 'D') want.push_back({0, 1, "h1", "h1", ts, "down", 0});
      if (sc.events[c] == 'U') want.push_back({0, 1, "h1", "h1", ts, "up", ts - want.back().ts});
    }
    auto disk = eventsOnDisk();
    ASSERT_EQ(disk.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(disk[i].id, static_cast<std::int64_t>(i + 1));
      EXPECT_EQ(disk[i].kind, want[i].kind);
      EXPECT_EQ(double(disk[i].ts), double(want[i].ts));
      EXPECT_EQ(disk[i].duration, want[i].duration);
      EXPECT_EQ(disk[i].host, "h1");
    }
    EXPECT_EQ(store->Read(1, 0, nowF() + 10).size(), sc.probes.size());
  }
}

TEST_F(ProbeLoopTest, ReEnablingADownTargetGivesANewDownEvent) {
  start({target(1, "h1")}, 1);
  answers["h1"] = NAN;
  mon->runCycle();
  mon->runCycle();
  ASSERT_TRUE(mon->Update(1, {{"enabled", true}}));
  mon->runCycle();
  auto disk = eventsOnDisk();
  ASSERT_EQ(disk.size(), 2u);
  EXPECT_EQ(disk[0].kind, "down");
  EXPECT_EQ(disk[1].kind, "down");
  EXPECT_EQ(disk[1].id, 2);
}

TEST_F(ProbeLoopTest, EventsOfOneCycleShareTheTimeAndFollowDisplayOrder) {
  data.write("events.jsonl", encodeEvent({5, 9, "old", "old", 1, "down", 0}) + "\n" +
                                 encodeEvent({3, 9, "old", "old", 2, "up", 1}) + "\n");
  start({target(1, "h1"), target(2, "h2", true, 2), target(3, "h3", true, 1), target(4, "h4", false)}, 1);
  answers = {{"h1", NAN}, {"h2", NAN}, {"h3", NAN}};
  mon->runCycle();

  auto disk = eventsOnDisk();
  ASSERT_EQ(disk.size(), 5u);
  const std::int64_t wantTargets[] = {1, 3, 2};  // order 0 first, then 1, then 2
  for (int i = 0; i < 3; ++i) {
    const Event& ev = disk[2 + i];
    EXPECT_EQ(ev.id, 6 + i);
    EXPECT_EQ(ev.target_id, wantTargets[i]);
    EXPECT_EQ(double(ev.ts), double(disk[2].ts));
  }
  EXPECT_EQ(MonitorPeek::events(*mon).back().id, 8);
  EXPECT_TRUE(live(4).samples.empty());  // disabled: not probed
}

TEST_F(ProbeLoopTest, EachCyclesEventsAreHandedOverOnceAfterTheyAreLogged) {
  start({target(1, "h1"), target(2, "h2")}, 1);
  std::vector<std::vector<Event>> handed;
  std::vector<std::size_t> onDiskThen;
  mon->setEventSink([&](const std::vector<Event>& evs) {
    handed.push_back(evs);
    onDiskThen.push_back(eventsOnDisk().size());
  });
  answers = {{"h1", NAN}, {"h2", NAN}};
  mon->runCycle();  // both down
  mon->runCycle();  // nothing new: nothing handed over
  answers["h2"] = 3.0;
  mon->runCycle();  // h2 up
  ASSERT_EQ(handed.size(), 2u);
  ASSERT_EQ(handed[0].size(), 2u);
  EXPECT_EQ(handed[0][0].kind, "down");
  EXPECT_EQ(handed[0][0].id, 1);
  EXPECT_EQ(handed[0][1].target_id, 2);
  ASSERT_EQ(handed[1].size(), 1u);
  EXPECT_EQ(handed[1][0].kind, "up");
  EXPECT_EQ(handed[1][0].id, 3);
  EXPECT_EQ(onDiskThen, (std::vector<std::size_t>{2, 3}));
}

TEST_F(ProbeLoopTest, ATargetSwitchedOffOrRemovedDuringItsProbeGetsNothing) {
  start({target(1, "h1"), target(2, "h2"), target(3, "h3")}, 1);
  mon->probe = [this](const std::string& host, int) -> double {
    if (host == "h1") EXPECT_TRUE(mon->Update(1, {{"enabled", false}}));
    if (host == "h3") mon->Remove(3);
    return NAN;
  };
  mon->runCycle();

  EXPECT_TRUE(live(1).samples.empty());
  EXPECT_EQ(live(1).state, "unknown");
  EXPECT_EQ(live(2).samples.size(), 1u);
  EXPECT_EQ(live(2).state, "down");
  EXPECT_EQ(mon->String(), "monitor(2 targets)");
  EXPECT_TRUE(store->Read(1, 0, nowF() + 10).empty());
  EXPECT_TRUE(store->Read(3, 0, nowF() + 10).empty());
  auto disk = eventsOnDisk();
  ASSERT_EQ(disk.size(), 1u);
  EXPECT_EQ(disk[0].target_id, 2);
}

TEST_F(ProbeLoopTest, AFailedDiskWriteIsLoggedAndTheLoopGoesOn) {
  const std::pair<std::string, std::string> breaks[] = {
      {"samples", "write samples: "},       // a file where the day folders should go
      {"events.jsonl", "write event: "},    // a folder where the event log should be
  };
  for (const auto& [path, logged] : breaks) {
    SCOPED_TRACE(logged);
    data.renew();
    start({target(1, "h1")}, 1);
    std::filesystem::remove_all(data.path(path));
    if (path == "samples") {
      data.write(path, "not a folder");
    } else {
      std::filesystem::create_directories(data.path(path + "/x"));
    }
    answers["h1"] = NAN;
    mon->runCycle();
    answers["h1"] = 2;
    mon->runCycle();

    EXPECT_NE(data.log().find(logged), std::string::npos) << data.log();
    EXPECT_EQ(live(1).samples.size(), 2u);
    EXPECT_EQ(live(1).state, "up");
    ASSERT_EQ(MonitorPeek::events(*mon).size(), 2u);  // the events stay in memory
  }
}

// Events whose append failed (a full disk) are not left out of the file for good: every
// cycle rewrites the whole log until that succeeds, and appending resumes after it.
TEST_F(ProbeLoopTest, EventsTheLogCouldNotTakeAreWrittenOnceItCanBeAgain) {
  start({target(1, "h1")}, 1);
  std::filesystem::create_directories(data.path("events.jsonl/x"));  // neither append nor rewrite works
  const char* probes = "LULU";
  for (int c = 0; c < 2; ++c) {
    answers["h1"] = probes[c] == 'U' ? 2 : NAN;
    mon->runCycle();
  }
  EXPECT_NE(data.log().find("write event: "), std::string::npos) << data.log();
  EXPECT_NE(data.log().find("rewrite events: "), std::string::npos) << data.log();

  std::filesystem::remove_all(data.path("events.jsonl"));
  for (int c = 2; c < 4; ++c) {
    answers["h1"] = probes[c] == 'U' ? 2 : NAN;
    mon->runCycle();
    auto disk = eventsOnDisk();
    ASSERT_EQ(disk.size(), static_cast<std::size_t>(c + 1)) << "cycle " << c;
    for (std::size_t i = 0; i < disk.size(); ++i) {
      EXPECT_EQ(disk[i].id, static_cast<std::int64_t>(i + 1));
      EXPECT_EQ(disk[i].kind, i % 2 ? "up" : "down");
    }
  }
  // Each event once: the cycle after the rewrite appended only its own.
  std::string text = data.read("events.jsonl");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}

TEST_F(ProbeLoopTest, RawSamplesAreTrimmedOnlyPastTheFloorAndTheWindow) {
  struct Case {
    int old, recent;
    std::size_t left;
  };
  const Case cases[] = {{10, 60, 61}, {10, 50, 61}, {0, 100, 101}, {1, 64, 65}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.old) + " old, " + std::to_string(c.recent) + " recent");
    start({target(1, "h1")}, 3);
    answers["h1"] = 1;
    tstate& t = live(1);
    t.samples.clear();
    t.recent.clear();
    double now = nowF();
    for (int i = 0; i < c.old; ++i) t.addSample({now - Monitor::kRawWindow - 100 + i, 1});
    for (int i = 0; i < c.recent; ++i) t.addSample({now - 1000 + i, 1});
    mon->runCycle();
    EXPECT_EQ(t.samples.size(), c.left);
    EXPECT_GT(double(t.samples.back().ts), now - 1);
  }
}

TEST_F(ProbeLoopTest, AggregatesAreTrimmedOnceTheSixtyFirstHasAgedOut) {
  struct Case {
    int old, recent;
    std::size_t left;
  };
  const Case cases[] = {{70, 100, 101}, {50, 100, 151}, {70, 40, 111}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.old) + " old, " + std::to_string(c.recent) + " recent");
    start({target(1, "h1")}, 3);
    answers["h1"] = 1;
    tstate& t = live(1);
    t.mins.clear();
    auto nowMin = static_cast<std::int64_t>(nowF() / 60);
    auto oldMin = static_cast<std::int64_t>((nowF() - Monitor::kAggWindow) / 60) - 2 - c.old;
    for (int i = 0; i < c.old; ++i) t.mins.push_back({oldMin + i, 1, 0, 1});
    for (int i = 0; i < c.recent; ++i) t.mins.push_back({nowMin - 200 + i, 1, 0, 1});
    mon->runCycle();
    EXPECT_EQ(t.mins.size(), c.left);
    EXPECT_GE(t.mins.back().M, nowMin);
  }
}

TEST_F(ProbeLoopTest, MemFromFollowsTheCyclesWithEnabledTargets) {
  double before = nowF();
  start({target(1, "h1", false)}, 3);
  double after = nowF();
  double created = mon->memFrom();
  EXPECT_GE(created, before - Monitor::kRawWindow);
  EXPECT_LE(created, after - Monitor::kRawWindow);

  mon->runCycle();  // nothing enabled: nothing moves
  EXPECT_EQ(mon->memFrom(), created);

  ASSERT_TRUE(mon->Update(1, {{"enabled", 1}}));
  answers["h1"] = 1;
  mon->runCycle();
  EXPECT_EQ(mon->memFrom(), double(live(1).samples.back().ts) - Monitor::kRawWindow);
}

TEST_F(ProbeLoopTest, PruneDropsOldEventsAndDayFolders) {
  double now = nowF();
  std::string oldDay = dayOf(now - 40 * 86400);
  data.write("samples/" + oldDay + "/1.bin", std::string(12, '\0'));
  data.write("events.jsonl", encodeEvent({1, 1, "h1", "h1", now - 40 * 86400, "down", 0}) + "\n" +
                                 encodeEvent({2, 1, "h1", "h1", now - 20 * 86400, "up", 1}) + "\n");
  start({target(1, "h1")}, 3);
  mon->prune();
  EXPECT_FALSE(std::filesystem::exists(data.path("samples/" + oldDay)));
  auto disk = eventsOnDisk();
  ASSERT_EQ(disk.size(), 1u);
  EXPECT_EQ(disk[0].id, 2);
  ASSERT_EQ(MonitorPeek::events(*mon).size(), 1u);

  ASSERT_TRUE(mon->SetCfg({{"retention_days", 10}}));
  std::filesystem::create_directories(data.path("events.jsonl.tmp/x"));  // the rewrite cannot happen
  mon->prune();
  EXPECT_TRUE(MonitorPeek::events(*mon).empty());
  EXPECT_NE(data.log().find("rewrite events: "), std::string::npos) << data.log();
}

TEST_F(ProbeLoopTest, RunProbesPrunesAndEndsOnStop) {
  double now = nowF();
  data.write("events.jsonl", encodeEvent({1, 1, "h1", "h1", now - 40 * 86400, "down", 0}) + "\n");
  start({target(1, "h1")}, 3);
  ASSERT_TRUE(mon->SetCfg({{"interval", 300}}));
  std::atomic<int> probes{0};
  mon->probe = [&](const std::string&, int) {
    ++probes;
    return 1.0;
  };

  auto done = std::async(std::launch::async, [this] { mon->Run(); });
  // The first cycle ends with a retention pass that drops the old event; then Run waits.
  for (int i = 0; i < 3000 && !eventsOnDisk().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  mon->Stop();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  mon->Stop();  // a second Stop does nothing

  EXPECT_EQ(probes, 1);  // interval 300: no second cycle before the stop
  EXPECT_EQ(live(1).samples.size(), 1u);
  EXPECT_TRUE(eventsOnDisk().empty());
}

TEST_F(ProbeLoopTest, RunAfterStopEndsAfterOneCycle) {
  start({target(1, "h1")}, 3);
  answers["h1"] = 1;
  mon->Stop();
  mon->Stop();
  auto done = std::async(std::launch::async, [this] { mon->Run(); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The files closed by Stop stay closed: a cycle after it writes nothing, so a program that
  // ends right after its stop never leaves half a record behind.
  EXPECT_EQ(store->Read(1, 0, nowF() + 10).size(), 0u);
}

}  // namespace
}  // namespace zozuv
