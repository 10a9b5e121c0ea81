// The job registry: replacement of a running job by a new one of its kind, the sweep of old
// finished jobs, cancellation, and the read-out the page polls while workers still append.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "jobs/job.h"

namespace zozuv {
namespace {

using namespace std::chrono_literals;

// A registry whose clock only moves when the test says so.
class RegistryTest : public ::testing::Test {
 protected:
  void advance(std::chrono::seconds s) { now = now.load() + s; }

  std::atomic<JobTime> now{JobTime{} + 1000h};
  JobClock clock = [this] { return now.load(); };
  JobRegistry reg{clock};
};

std::uint32_t ipKey(const std::string& ip) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &a), 1) << ip;
  return ntohl(a.s_addr);
}

ipResult hostAt(const std::string& ip) {
  ipResult r;
  r.IP = ip;
  r.RTT = 1.5;
  r.key = ipKey(ip);
  return r;
}

std::vector<std::string> memberNames(const ojson& o) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : o.items()) keys.push_back(k);
  return keys;
}

TEST_F(RegistryTest, NewJobReplacesOrSweepsTheJobsBeforeIt) {
  enum class Old { running, stopped, done, failed };
  struct Case {
    const char* what;
    std::string oldKind;
    Old old;
    std::chrono::seconds age;  // of the old job when the new one is made
    std::string newKind;
    bool stays;    // the old job can still be read
    bool stopped;  // its cancel flag and signal are raised
  };
  const Case cases[] = {
      {"same kind replaces a running job", "port", Old::running, 0s, "port", true, true},
      {"other kind is untouched", "port", Old::running, 0s, "trace", true, false},
      {"finished jobs are not stopped", "port", Old::done, 0s, "port", true, false},
      {"finished, exactly 30 minutes old", "port", Old::done, 1800s, "ip", true, false},
      {"finished, over 30 minutes old", "port", Old::done, 1801s, "ip", false, false},
      {"failed, over 30 minutes old", "import", Old::failed, 1801s, "backup", false, false},
      {"finished, over 30 minutes old, same kind", "ip", Old::done, 1801s, "ip", false, false},
      {"running is never swept", "trace", Old::running, 7200s, "port", true, false},
      {"replaced while old, still running: stays", "trace", Old::running, 7200s, "trace", true, true},
      {"cancelled but still running: stays", "import", Old::stopped, 7200s, "restore", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto old = reg.newJob(c.oldKind, 5);
    if (c.old == Old::stopped) old->stop();
    if (c.old == Old::done) old->finish();
    if (c.old == Old::failed) {
      std::lock_guard lock(old->mu);
      old->err = "boom";
      old->status = "error";
    }
    advance(c.age);
    auto fresh = reg.newJob(c.newKind, 7);

    EXPECT_EQ(reg.getJob(old->ID) != nullptr, c.stays);
    EXPECT_EQ(old->cancel.load(), c.stopped);
    EXPECT_EQ(old->cancelCh.raised(), c.stopped);
    EXPECT_EQ(reg.getJob(fresh->ID), fresh);
    EXPECT_FALSE(fresh->cancel.load());

    // Clean slate for the next case: both end and age out.
    old->finish();
    fresh->finish();
    advance(3600s);
    auto sweeper = reg.newJob("sweep", 0);
    sweeper->finish();
    ASSERT_EQ(reg.getJob(old->ID), nullptr);
    ASSERT_EQ(reg.getJob(fresh->ID), nullptr);
    advance(3600s);
  }
}

TEST_F(RegistryTest, ANewJobStartsRunningWithAFreshId) {
  auto job = reg.newJob("port", 89);
  EXPECT_EQ(job->Kind, "port");
  EXPECT_EQ(job->created, now.load());
  ojson d = job->Dict();
  EXPECT_EQ(d["total"], 89);
  EXPECT_EQ(d["done"], 0);
  EXPECT_EQ(d["status"], "running");
  EXPECT_EQ(d["error"], "");

  std::set<std::string> ids;
  for (int i = 0; i < 2000; i++) {
    auto j = reg.newJob("k" + std::to_string(i), 1);
    ASSERT_EQ(j->ID.size(), 12u);
    EXPECT_EQ(j->ID.find_first_not_of("0123456789abcdef"), std::string::npos) << j->ID;
    EXPECT_TRUE(ids.insert(j->ID).second) << "repeated id " << j->ID;
  }
}

TEST_F(RegistryTest, UnknownIdsFindNothing) {
  auto job = reg.newJob("ip", 1);
  std::string upper = job->ID;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string cases[] = {"", "000000000000", job->ID.substr(0, 11), job->ID + "0", " " + job->ID};
  for (const auto& id : cases) {
    SCOPED_TRACE("id '" + id + "'");
    EXPECT_EQ(reg.getJob(id), nullptr);
  }
  if (upper != job->ID) EXPECT_EQ(reg.getJob(upper), nullptr);
  EXPECT_EQ(reg.getJob(job->ID), job);
}

TEST_F(RegistryTest, StartsOfOneKindAtOnceLeaveExactlyOneUncancelled) {
  constexpr int kStarters = 8, kEach = 50;
  std::vector<std::shared_ptr<Job>> made[kStarters];
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kStarters; t++) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kEach; i++) {
        made[t].push_back(reg.newJob("port", 1));
        if (auto j = reg.getJob(made[t].back()->ID)) j->Dict();
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  int live = 0;
  for (const auto& list : made) {
    for (const auto& j : list) {
      EXPECT_EQ(j->cancel.load(), j->cancelCh.raised());
      live += !j->cancel.load();
      EXPECT_NE(reg.getJob(j->ID), nullptr);
    }
  }
  EXPECT_EQ(live, 1);
}

TEST(JobCancel, StopRaisesTheSignalOnceHoweverOftenItIsCalled) {
  JobRegistry reg;
  auto job = reg.newJob("port", 3);
  EXPECT_FALSE(job->cancelCh.raised());
  constexpr int kCallers = 8;
  std::atomic<int> winners{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; i++) {
    callers.emplace_back([&] {
      while (!go) std::this_thread::yield();
      winners += job->stop();
    });
  }
  go = true;
  for (auto& t : callers) t.join();
  EXPECT_EQ(winners, 1);
  EXPECT_TRUE(job->cancel.load());
  EXPECT_TRUE(job->cancelCh.raised());
  // A newer job of the kind finds it already stopped.
  reg.newJob("port", 1);
  EXPECT_FALSE(job->stop());
  EXPECT_FALSE(job->cancelCh.raise());
}

TEST(JobCancel, FinishSaysWhetherTheJobWasCancelled) {
  JobRegistry reg;
  auto plain = reg.newJob("ip", 1);
  auto stopped = reg.newJob("trace", 1);
  stopped->stop();
  plain->finish();
  stopped->finish();
  EXPECT_EQ(plain->Dict()["status"], "done");
  EXPECT_EQ(stopped->Dict()["status"], "cancelled");
}

// A worker with a value or an error ends its job in one step that the poll then shows.
TEST(JobSettle, AValueEndsDoneWithEveryUnitAnErrorEndsWithItsText) {
  JobRegistry reg;
  auto good = reg.newJob("import", 40);
  auto bad = reg.newJob("restore", 3);
  good->settle(json{{"added", 2}});
  bad->settle(std::unexpected(Error{"فایل خراب است"}));
  ojson g = good->Dict(), b = bad->Dict();
  EXPECT_EQ(g["status"], "done");
  EXPECT_EQ(g["done"], 40);
  EXPECT_EQ(g["results"]["added"], 2);
  EXPECT_EQ(b["status"], "error");
  EXPECT_EQ(b["error"], "فایل خراب است");
  EXPECT_EQ(b["done"], 0);
}

TEST(CancelSignalTest, WaitForWakesOnRaiseAndTimesOutOtherwise) {
  CancelSignal sig;
  EXPECT_FALSE(sig.raised());
  EXPECT_FALSE(sig.waitFor(20ms));
  EXPECT_FALSE(sig.waitFor(0ms));
  EXPECT_FALSE(sig.waitFor(-5ms));

  // Waiters with a wait far longer than any test run; only the raise can end them with true.
  constexpr int kWaiters = 4;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; i++) {
    // The longest wait there is must not overflow its deadline into one already past.
    auto wait = i % 2 ? std::chrono::steady_clock::duration::max() : std::chrono::steady_clock::duration(24h);
    waiters.emplace_back([&, wait] { woken += sig.waitFor(wait); });
  }
  std::this_thread::sleep_for(20ms);  // let some of them block first; either order must work
  EXPECT_TRUE(sig.raise());
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, kWaiters);

  // Once raised it stays raised.
  EXPECT_TRUE(sig.raised());
  EXPECT_TRUE(sig.waitFor(0ms));
  EXPECT_TRUE(sig.waitFor(-5ms));
  EXPECT_FALSE(sig.raise());
}

TEST(CancelSignalTest, StopOfTheJobWakesItsWaiter) {
  JobRegistry reg;
  auto job = reg.newJob("trace", 30);
  std::optional<bool> woke;
  std::thread worker([&] { woke = job->cancelCh.waitFor(24h); });
  // A newer trace stops this one.
  reg.newJob("trace", 30);
  worker.join();
  EXPECT_EQ(woke, true);
}

TEST_F(RegistryTest, ReadOutKeysDependOnTheKind) {
  struct Case {
    std::string kind;
    std::vector<std::string> keys;
  };
  const std::vector<std::string> common{"id", "kind", "total", "done", "status", "error"};
  auto with = [&](std::vector<std::string> more) {
    auto k = common;
    k.insert(k.end(), more.begin(), more.end());
    return k;
  };
  const Case cases[] = {
      {"ip", with({"results", "vendors"})},   {"port", with({"results", "info"})},
      {"trace", with({"results", "target"})}, {"import", with({"results"})},
      {"backup", with({"results"})},          {"restore", with({"results"})},
      {"other", with({"results", "info"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto job = reg.newJob(c.kind, 4);
    ojson d = job->Dict();
    EXPECT_EQ(memberNames(d), c.keys);
    EXPECT_EQ(d["id"], job->ID);
    EXPECT_EQ(d["kind"], c.kind);
    EXPECT_EQ(d["total"], 4);
    // Nothing set yet: lists are empty, objects null.
    const ojson& results = d["results"];
    if (c.kind == "import" || c.kind == "backup" || c.kind == "restore") {
      EXPECT_TRUE(results.is_null());
    } else {
      EXPECT_EQ(results, ojson::array());
    }
    if (d.contains("info")) EXPECT_TRUE(d["info"].is_null());
    if (d.contains("target")) EXPECT_TRUE(d["target"].is_null());
  }
}

TEST_F(RegistryTest, ResultObjectsAreReadBackAsSet) {
  auto job = reg.newJob("restore", 1);
  EXPECT_NE(dumpJson(job->Dict()).find("\"results\":null"), std::string::npos);
  {
    std::lock_guard lock(job->mu);
    job->info = json{{"targets", 3}, {"events", 10}};
    job->Total = 13;
    job->done = 13;
    job->status = "done";
  }
  ojson d = job->Dict();
  EXPECT_EQ(d["results"], ojson({{"events", 10}, {"targets", 3}}));
  EXPECT_EQ(d["done"], 13);
  EXPECT_EQ(d["total"], 13);
  EXPECT_EQ(d["status"], "done");

  auto failed = reg.newJob("import", 2);
  {
    std::lock_guard lock(failed->mu);
    failed->err = "فایل خراب است";
    failed->status = "error";
  }
  EXPECT_EQ(failed->Dict()["error"], "فایل خراب است");
}

TEST_F(RegistryTest, IpResultsComeInAddressOrderWhileWorkersAppend) {
  auto job = reg.newJob("ip", 0);
  std::vector<std::string> addrs;
  for (int i = 1; i <= 254; i++) addrs.push_back("10.0.0." + std::to_string(i));
  addrs.push_back("10.0.1.0");
  addrs.push_back("9.255.255.255");
  std::shuffle(addrs.begin(), addrs.end(), std::mt19937(7));
  {
    std::lock_guard lock(job->mu);
    job->Total = static_cast<std::int64_t>(addrs.size());
  }

  constexpr int kWorkers = 4;
  std::atomic<int> running{kWorkers};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; w++) {
    workers.emplace_back([&, w] {
      for (size_t i = w; i < addrs.size(); i += kWorkers) {
        std::lock_guard lock(job->mu);
        job->ips.push_back(hostAt(addrs[i]));
        job->done++;
      }
      running--;
    });
  }
  auto checkSorted = [&](const ojson& d) {
    std::vector<std::uint32_t> keys;
    for (const auto& r : d["results"]) keys.push_back(ipKey(r["ip"]));
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(d["results"].size(), d["done"].get<size_t>());
  };
  int polls = 0;
  do {
    checkSorted(job->Dict());
    polls++;
  } while (running > 0);
  for (auto& t : workers) t.join();

  ojson d = job->Dict();
  checkSorted(d);
  ASSERT_EQ(d["results"].size(), addrs.size());
  EXPECT_EQ(d["results"][0]["ip"], "9.255.255.255");
  EXPECT_EQ(d["results"][1]["ip"], "10.0.0.1");
  EXPECT_EQ(d["results"][2]["ip"], "10.0.0.2");
  EXPECT_EQ(d["results"][10]["ip"], "10.0.0.10");
  EXPECT_EQ(d["results"].back()["ip"], "10.0.1.0");
  EXPECT_GT(polls, 0);

  // The job keeps its own list in completion order.
  std::lock_guard lock(job->mu);
  std::vector<std::uint32_t> own;
  for (const auto& r : job->ips) own.push_back(r.key);
  EXPECT_FALSE(std::is_sorted(own.begin(), own.end()));
}

TEST_F(RegistryTest, IpReadOutCountsVendorsThroughTheHook) {
  auto job = reg.newJob("ip", 1);
  EXPECT_EQ(job->Dict()["vendors"], 0);
  setVendorCount([] { return std::int64_t{31245}; });
  EXPECT_EQ(job->Dict()["vendors"], 31245);
  setVendorCount(nullptr);
  EXPECT_EQ(job->Dict()["vendors"], 0);
}

TEST_F(RegistryTest, PortsComeSortedByPortThenProtocol) {
  auto job = reg.newJob("port", 6);
  EXPECT_NE(dumpJson(job->Dict()).find("\"info\":null"), std::string::npos);
  {
    std::lock_guard lock(job->mu);
    job->info = json{{"tcp", 3}, {"udp", 3}, {"udp_closed", 1}, {"udp_silent", 1}};
    for (auto [port, proto] : std::vector<std::pair<int, std::string>>{
             {80, "udp"}, {443, "tcp"}, {22, "tcp"}, {80, "tcp"}, {53, "udp"}, {53, "tcp"}}) {
      job->ports.push_back({port, proto, "", "open"});
    }
  }
  ojson d = job->Dict();
  std::vector<std::pair<int, std::string>> got;
  for (const auto& r : d["results"]) got.push_back({r["port"], r["proto"]});
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{
                     {22, "tcp"}, {53, "tcp"}, {53, "udp"}, {80, "tcp"}, {80, "udp"}, {443, "tcp"}}));
  EXPECT_EQ(dumpJson(d["info"]), R"({"tcp":3,"udp":3,"udp_closed":1,"udp_silent":1})");
  std::lock_guard lock(job->mu);
  EXPECT_EQ(job->ports.front().Port, 80);  // the job's own list is untouched
}

TEST_F(RegistryTest, TraceReadOutRefreshesLastPoll) {
  auto trace = reg.newJob("trace", 3);
  auto port = reg.newJob("port", 3);
  {
    std::lock_guard lock(trace->mu);
    trace->info = json{{"host", "gw"}, {"ip", "127.0.0.1"}, {"interval", 3}, {"rounds", 0}};
    for (int h = 1; h <= 3; h++) trace->hops.push_back({.Hop = h});
    trace->lastPoll = now.load();
  }
  advance(25s);
  ojson d = trace->Dict();
  {
    std::lock_guard lock(trace->mu);
    EXPECT_EQ(trace->lastPoll, now.load());
  }
  ASSERT_EQ(d["results"].size(), 3u);
  for (int h = 1; h <= 3; h++) EXPECT_EQ(d["results"][h - 1]["hop"], h);
  EXPECT_EQ(d["target"]["ip"], "127.0.0.1");

  // Other kinds leave it alone.
  port->Dict();
  std::lock_guard lock(port->mu);
  EXPECT_EQ(port->lastPoll, JobTime{});
}

TEST(JobRegistryProcess, TheProcessWideRegistryServesTheFreeFunctions) {
  auto job = newJob("ip", 2);
  EXPECT_EQ(getJob(job->ID), job);
  EXPECT_EQ(jobRegistry().getJob(job->ID), job);
  EXPECT_EQ(getJob("nope"), nullptr);
}

}  // namespace
}  // namespace zozuv
