// The route trace as a job: the hop limit, hops probed all at once every round, the hops beyond
// the target dropped, the figures the page reads, the routers' names, and the three ends (stop,
// nobody reading, six hours). Probes come from a scripted network of the test's own where that
// shows the rule best, and from the router chain of support/router_chain.h through the real
// ICMP engine; names come from a DNS server of the test's own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "support/dns_responder.h"
#include "support/private_netns.h"
#include "support/router_chain.h"
#include "support/wait_until.h"
#include "tools/trace.h"

namespace zozuv {
namespace {

using namespace std::chrono_literals;

TEST(TraceHopLimit, AsThePageAsksWithinOneTo64) {
  struct Case {
    const char* what;
    Result<double> asked;
    int want;
  };
  const Case cases[] = {
      {"not a number", fail("مقدار نامعتبر"), 30},
      {"a plain limit", 12.0, 12},
      {"truncated, not rounded", 2.9, 2},
      {"zero is one", 0.0, 1},
      {"below one", -5.0, 1},
      {"a fraction below one", 0.99, 1},
      {"the largest", 64.0, 64},
      {"above the largest", 100.0, 64},
      {"far above", 1e300, 64},
      {"endless", INFINITY, 64},
      {"endless below", -INFINITY, 1},
      {"NaN is not a number", NAN, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(traceHopLimit(c.asked), c.want);
  }
}

// The name a reverse look-up of an address asks for.
std::string ptrName(const char* ip) {
  auto a = IpAddress::parse(ip);
  EXPECT_TRUE(a) << ip;
  if (!a) return "";
  std::string_view b = a->bytes();
  std::string name;
  if (!a->isV6()) {
    for (std::size_t i = b.size(); i-- > 0;) name += std::to_string(static_cast<unsigned char>(b[i])) + ".";
    return name + "in-addr.arpa";
  }
  constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = b.size(); i-- > 0;) {
    auto byte = static_cast<unsigned char>(b[i]);
    name += {kHex[byte & 15], '.', kHex[byte >> 4], '.'};
  }
  return name + "ip6.arpa";
}

// A network that answers each probe as the test scripts it, by ttl and round, and counts the
// probes it got. A held network answers nothing until the test lets it go, so that the test
// sees the trace before its first round.
class ScriptedNet {
 public:
  using Answer = std::function<res(int ttl, int round)>;
  explicit ScriptedNet(Answer answer, bool held = false) : answer_(std::move(answer)), held_(held) {}

  res probe(int ttl) {
    int round;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !held_; });
      round = ++calls_[ttl];
    }
    return answer_(ttl, round);
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  int calls(int ttl) {
    std::lock_guard lock(mu_);
    return calls_[ttl];
  }

 private:
  Answer answer_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_;
  std::map<int, int> calls_;
};

res router(const char* ip, double rtt) { return {ip, rtt, false, true, ""}; }
res target(const char* ip, double rtt) { return {ip, rtt, true, true, ""}; }
res refusal(const char* ip, double rtt) { return {ip, rtt, false, true, "unreachable"}; }
const res kSilence{};

// Traces in a registry of the test's own whose clock only moves when the test says so.
class TraceJob : public ::testing::Test {
 protected:
  void TearDown() override {
    // Every worker ends before what it uses goes away.
    for (auto& job : started) {
      job->stop();
      EXPECT_TRUE(waitUntil([&] { return status(*job) != "running"; }));
    }
  }

  TraceOptions scripted(const std::shared_ptr<ScriptedNet>& net) {
    TraceOptions o;
    o.probe = [net](const IpAddress&, int ttl, int) { return net->probe(ttl); };
    o.interval = 1ms;
    o.registry = &reg;
    return o;
  }

  std::shared_ptr<Job> start(const std::string& host, int maxHops, TraceOptions options, int timeoutMs = 1000) {
    auto job = startTrace(host, maxHops, timeoutMs, std::move(options));
    EXPECT_TRUE(job) << (job ? "" : job.error().text);
    if (!job) return nullptr;
    started.push_back(*job);
    return *job;
  }

  // Read under the job's lock without counting as a read-out of the page.
  static std::string status(Job& job) {
    std::lock_guard lock(job.mu);
    return job.status;
  }
  static std::int64_t rounds(Job& job) {
    std::lock_guard lock(job.mu);
    return job.info.is_object() ? job.info.value("rounds", std::int64_t{0}) : 0;
  }
  static std::vector<traceHop> hops(Job& job) {
    std::lock_guard lock(job.mu);
    return job.hops;
  }
  // Waits for some more rounds; false when the trace ended first.
  static bool roundsPass(Job& job, int more) {
    std::int64_t until = rounds(job) + more;
    return waitUntil([&] { return rounds(job) >= until || status(job) != "running"; }) && status(job) == "running";
  }
  static bool ended(Job& job) {
    return waitUntil([&] { return status(job) != "running"; });
  }
  void advance(std::chrono::seconds s) { now = now.load() + s; }

  std::atomic<JobTime> now{JobTime{} + 1000h};
  JobRegistry reg{[this] { return now.load(); }};
  std::vector<std::shared_ptr<Job>> started;
};

// Which hops stay and how every round probes them, for networks of several shapes. The trace
// runs some rounds and is stopped; every kept hop was probed in every round, the hops beyond
// the first answer of the target (or of a refusal) only in the first.
TEST_F(TraceJob, KeepsTheHopsUpToTheFirstFinalAnswer) {
  struct Case {
    const char* what;
    int maxHops;
    ScriptedNet::Answer answer;
    std::size_t kept;
    int cutRound;             // the round after which the hops beyond `kept` were dropped
    int reachedAt;            // 0: nowhere
    int refusedAt;            // 0: nowhere
    std::vector<int> silent;  // hops that never answer
  };
  const Case cases[] = {
      {"the target three hops away", 10,
       [](int ttl, int) { return ttl == 1 ? router("198.18.1.1", 1) : ttl == 2 ? router("198.18.2.1", 2)
                                                                           : target("198.18.3.3", 3); },
       3, 1, 3, 0, {}},
      {"a host on the local network answers at the first hop", 30,
       [](int, int) { return target("198.18.3.3", 0.2); }, 1, 1, 1, 0, {}},
      {"a router says unreachable at hop 5", 30,
       [](int ttl, int) { return ttl < 5 ? router("198.18.1.1", ttl) : refusal("198.18.5.5", 5); }, 5, 1, 0, 5, {}},
      {"the target never answers: every hop, every round", 6,
       [](int ttl, int) { return ttl <= 2 ? router("198.18.1.1", 1) : kSilence; }, 6, 0, 0, 0, {3, 4, 5, 6}},
      {"one hop allowed, the target further away", 1, [](int, int) { return router("198.18.1.1", 1); }, 1, 0, 0,
       0, {}},
      {"the target answers only from round 2 on: cut then", 8,
       [](int ttl, int round) { return ttl >= 4 && round >= 2 ? target("198.18.4.4", 4) : kSilence; }, 4, 2, 4, 0,
       {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto net = std::make_shared<ScriptedNet>(c.answer, true);
    auto job = start("198.18.3.3", c.maxHops, scripted(net));
    ASSERT_TRUE(job);
    {
      std::lock_guard lock(job->mu);
      EXPECT_EQ(job->Total, c.maxHops);  // before the first round: the limit
    }
    // The worker lays out one empty hop per ttl before it probes.
    EXPECT_TRUE(waitUntil([&] { return hops(*job).size() == static_cast<std::size_t>(c.maxHops); }));
    for (const traceHop& h : hops(*job)) EXPECT_EQ(dumpJson(h.toJson()), dumpJson(traceHop{.Hop = h.Hop}.toJson()));
    net->release();
    ASSERT_TRUE(roundsPass(*job, 4));
    job->stop();
    ASSERT_TRUE(ended(*job));
    EXPECT_EQ(status(*job), "cancelled");

    std::int64_t n = rounds(*job);
    auto list = hops(*job);
    ASSERT_EQ(list.size(), c.kept);
    {
      std::lock_guard lock(job->mu);
      EXPECT_EQ(job->Total, static_cast<std::int64_t>(c.kept));
      EXPECT_EQ(job->done, static_cast<std::int64_t>(c.kept));
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
      const traceHop& h = list[i];
      SCOPED_TRACE("hop " + std::to_string(i + 1));
      EXPECT_EQ(h.Hop, static_cast<int>(i + 1));
      // Every round probed every kept hop once.
      EXPECT_EQ(h.Sent, n);
      EXPECT_EQ(net->calls(h.Hop), n);
      EXPECT_EQ(h.Reached, h.Hop == c.reachedAt);
      EXPECT_EQ(h.Note, h.Hop == c.refusedAt ? "unreachable" : "");
      if (std::find(c.silent.begin(), c.silent.end(), h.Hop) != c.silent.end()) {
        EXPECT_EQ(h.IP, "");
        EXPECT_EQ(h.Recv, 0);
        EXPECT_FALSE(h.Last || h.Best || h.Worst || h.Avg);
        EXPECT_EQ(h.Hist, std::vector<std::optional<double>>(std::min<std::int64_t>(n, 40), std::nullopt));
      } else {
        EXPECT_NE(h.IP, "");
      }
    }
    for (int ttl = static_cast<int>(c.kept) + 1; ttl <= c.maxHops; ++ttl) {
      EXPECT_EQ(net->calls(ttl), c.cutRound) << "hop " << ttl << " is probed only until the cut";
    }
  }
}

// All probes of a round are under way at the same time: each one here waits until every hop's
// probe has started, which could never happen if they went one after another.
TEST_F(TraceJob, ProbesEveryHopAtOnce) {
  constexpr int kHops = 64;
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    bool allMet = true;
  };
  auto gate = std::make_shared<Gate>();
  TraceOptions o;
  o.registry = &reg;
  o.interval = 1h;  // one round is enough
  o.probe = [gate](const IpAddress&, int, int) {
    std::unique_lock lock(gate->mu);
    ++gate->arrived;
    gate->cv.notify_all();
    if (!gate->cv.wait_for(lock, 60s, [&] { return gate->arrived >= kHops; })) gate->allMet = false;
    return kSilence;
  };
  auto job = start("198.18.3.3", kHops, o);
  ASSERT_TRUE(job);
  ASSERT_TRUE(waitUntil([&] { return rounds(*job) >= 1; }, 120s));
  std::lock_guard lock(gate->mu);
  EXPECT_TRUE(gate->allMet);
  EXPECT_EQ(gate->arrived, kHops);
}

TEST_F(TraceJob, StartResolvesAndDescribesItsTarget) {
  auto net = std::make_shared<ScriptedNet>([](int, int) { return target("198.18.3.3", 1); }, true);
  TraceOptions o = scripted(net);
  o.interval = 3s;
  // An IPv4-mapped IPv6 literal: the typed text and the IPv4 address it names.
  auto job = start("::ffff:198.18.3.3", 200, o);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->Kind, "trace");
  {
    std::lock_guard lock(job->mu);
    EXPECT_EQ(job->Total, 64) << "the limit is held within 1 to 64 here too";
    EXPECT_EQ(job->lastPoll, now.load()) << "a fresh trace counts as read";
    EXPECT_EQ(dumpJson(job->info), R"({"host":"::ffff:198.18.3.3","interval":3,"ip":"198.18.3.3","rounds":0})");
  }
  net->release();
  ASSERT_TRUE(waitUntil([&] { return rounds(*job) >= 1; }));
  ojson d = job->Dict();
  EXPECT_EQ(dumpJson(d["target"]), R"({"host":"::ffff:198.18.3.3","interval":3,"ip":"198.18.3.3","rounds":1})");
  EXPECT_EQ(d["total"], 1);
  EXPECT_EQ(d["done"], 1);
  EXPECT_EQ(d["status"], "running");
}

// An IPv6 target is traced by its own address; a host without any address starts nothing, and
// the trace already running goes on. The name is looked up inside a namespace of the test's
// own, where no resolver can be reached.
TEST_F(TraceJob, StartsForIPv6AndNotForAHostWithoutAddress) {
  auto net = std::make_shared<ScriptedNet>([](int, int) { return kSilence; });
  auto v6 = start("2001:db8:73::2", 2, scripted(net));
  ASSERT_TRUE(v6);
  {
    std::lock_guard lock(v6->mu);
    EXPECT_EQ(v6->info["ip"], "2001:db8:73::2");
  }
  Result<std::shared_ptr<Job>> none = fail("not started");
  EXPECT_EQ(inPrivateNetns("", [&] { none = startTrace("no-such-host.invalid", 30, 1000, scripted(net)); }), "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "نام «no-such-host.invalid» پیدا نشد");
  EXPECT_FALSE(v6->cancel.load());
  EXPECT_TRUE(roundsPass(*v6, 2));
}

// Stopping ends the trace within the round under way, however long the wait for the next one
// would be; a newer trace stops the older one the same way.
TEST_F(TraceJob, StopAndANewerTraceEndTheWaitAtOnce) {
  auto net = std::make_shared<ScriptedNet>([](int, int) { return target("198.18.3.3", 1); });
  TraceOptions o = scripted(net);
  o.interval = 24h;
  auto first = start("198.18.3.3", 4, o);
  ASSERT_TRUE(first);
  ASSERT_TRUE(waitUntil([&] { return rounds(*first) >= 1; }));
  auto second = start("198.18.3.3", 4, o);
  ASSERT_TRUE(second);
  ASSERT_TRUE(ended(*first));
  EXPECT_EQ(status(*first), "cancelled");
  EXPECT_EQ(rounds(*first), 1);
  EXPECT_EQ(status(*second), "running");

  ASSERT_TRUE(waitUntil([&] { return rounds(*second) >= 1; }));
  second->stop();
  second->stop();  // a second stop changes nothing
  ASSERT_TRUE(ended(*second));
  EXPECT_EQ(status(*second), "cancelled");
}

// Nobody reading the trace for more than 30 s ends it as "done"; every read-out keeps it going.
TEST_F(TraceJob, EndsWhenNobodyReadsItFor30Seconds) {
  auto net = std::make_shared<ScriptedNet>([](int, int) { return target("198.18.3.3", 1); });
  auto job = start("198.18.3.3", 3, scripted(net));
  ASSERT_TRUE(job);
  ASSERT_TRUE(roundsPass(*job, 2));
  advance(29s);
  ASSERT_TRUE(roundsPass(*job, 3)) << "29 s without a read-out is not yet too long";
  for (int i = 0; i < 4; ++i) {  // read every 25 s: two minutes in all
    job->Dict();
    advance(25s);
    ASSERT_TRUE(roundsPass(*job, 2));
  }
  advance(6s);  // 31 s since the last read-out
  ASSERT_TRUE(ended(*job));
  EXPECT_EQ(status(*job), "done");
}

// However often it is read, a trace ends as "done" six hours after it began.
TEST_F(TraceJob, EndsAfterSixHours) {
  auto net = std::make_shared<ScriptedNet>([](int, int) { return target("198.18.3.3", 1); });
  auto job = start("198.18.3.3", 3, scripted(net));
  ASSERT_TRUE(job);
  // The clock and the last read-out move together, as if the page read at that instant.
  auto readAt = [&](std::chrono::seconds since) {
    std::lock_guard lock(job->mu);
    now = job->created + since;
    job->lastPoll = now.load();
  };
  readAt(6h - 1s);
  ASSERT_TRUE(roundsPass(*job, 3));
  readAt(6h + 1s);
  ASSERT_TRUE(ended(*job));
  EXPECT_EQ(status(*job), "done");
}

// Each router's address is looked up once per trace, and a hop always shows the name of the
// address that answered it last: hop 2 alternates between a router with a name and one without.
TEST_F(TraceJob, NamesTheRoutersOnceEach) {
  DnsResponder dns;
  dns.ptr("1.1.18.198.in-addr.arpa", "r1.lab.");
  dns.ptr("1.2.18.198.in-addr.arpa", "r2a.lab.");
  dns.ptr("3.3.18.198.in-addr.arpa", "target.lab.");
  dns.ptr("3.3.18.198.in-addr.arpa", "other-name.lab.");
  auto net = std::make_shared<ScriptedNet>([](int ttl, int round) {
    if (ttl == 1) return router("198.18.1.1", 1);
    if (ttl == 2) return round % 2 ? router("198.18.2.1", 2) : router("198.18.2.2", 2);
    return target("198.18.3.3", 3);
  });
  TraceOptions o = scripted(net);
  o.resolver = Resolver({.servers = dns.server()});
  o.interval = 5ms;
  auto job = start("198.18.3.3", 5, o);
  ASSERT_TRUE(job);
  auto named = [&] {
    auto list = hops(*job);
    return list.size() == 3 && list[0].Name == "r1.lab" && list[2].Name == "target.lab" &&
           list[1].IP == "198.18.2.1" && list[1].Name == "r2a.lab" && dns.asked("2.2.18.198.in-addr.arpa") >= 1;
  };
  ASSERT_TRUE(waitUntil(named));
  // Some rounds later, with hop 2 changing hands every round.
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(roundsPass(*job, 1));
    auto list = hops(*job);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].Name, list[1].IP == "198.18.2.1" ? "r2a.lab" : "") << list[1].IP;
  }
  job->stop();
  ASSERT_TRUE(ended(*job));
  for (const char* q : {"1.1.18.198.in-addr.arpa", "1.2.18.198.in-addr.arpa", "2.2.18.198.in-addr.arpa",
                        "3.3.18.198.in-addr.arpa"}) {
    EXPECT_EQ(dns.asked(q), 1) << q;
  }
}

// The real thing: traces through the router chain from its host namespace with the ICMP engine,
// over IPv4 and over IPv6, names from the test's DNS server on this machine's loopback.
class TraceThroughChain : public TraceJob, public ::testing::WithParamInterface<IcmpFamily> {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "network namespace tests need root";
    chain = std::make_unique<RouterChain>("zztr");
    ASSERT_EQ(chain->error(), "");
    ASSERT_TRUE(chain->inHost([&] {
      if (auto e = openIcmpEngine({}, GetParam())) engine = std::move(*e);
    }));
    ASSERT_NE(engine, nullptr);
    dns.ptr(ptrName(at().r1), "r1.lab.");
    dns.ptr(ptrName(at().r2), "r2.lab.");
    dns.ptr(ptrName(at().target), "target.lab.");
  }
  static const RouterChain::Addresses& at() {
    return GetParam() == IcmpFamily::v4 ? RouterChain::kV4 : RouterChain::kV6;
  }
  void TearDown() override {
    TraceJob::TearDown();  // the traces end before the engine closes
    engine.reset();
    chain.reset();
  }

  TraceOptions real(std::chrono::milliseconds interval) {
    TraceOptions o;
    IcmpEngine* e = engine.get();
    o.probe = [e](const IpAddress& address, int ttl, int timeoutMs) { return probeTTL(e, address, ttl, timeoutMs); };
    o.resolver = Resolver({.servers = dns.server()});
    o.interval = interval;
    o.registry = &reg;
    return o;
  }

  std::unique_ptr<RouterChain> chain;
  std::unique_ptr<IcmpEngine> engine;
  DnsResponder dns;
};

INSTANTIATE_TEST_SUITE_P(Families, TraceThroughChain, ::testing::Values(IcmpFamily::v4, IcmpFamily::v6),
                         [](const auto& info) { return info.param == IcmpFamily::v4 ? "IPv4" : "IPv6"; });

// Hops in order with their routers' names, the target reached at hop 3 and the rest dropped,
// and every hop's figures agreeing with its history.
TEST_P(TraceThroughChain, HopsInOrderWithFiguresFromTheirHistory) {
  auto job = start(at().target, 30, real(50ms));
  ASSERT_TRUE(job);
  ASSERT_TRUE(waitUntil([&] {
    auto list = hops(*job);
    return rounds(*job) >= 6 && list.size() == 3 && !list[0].Name.empty() && !list[1].Name.empty() &&
           !list[2].Name.empty();
  }));
  job->stop();
  ASSERT_TRUE(ended(*job));
  std::int64_t n = rounds(*job);
  ASSERT_LE(n, 40) << "the history covers every round here";

  struct Want {
    const char* ip;
    const char* name;
    bool reached;
  };
  const Want want[] = {{at().r1, "r1.lab", false},
                       {at().r2, "r2.lab", false},
                       {at().target, "target.lab", true}};
  auto list = hops(*job);
  ASSERT_EQ(list.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const traceHop& h = list[i];
    SCOPED_TRACE("hop " + std::to_string(i + 1));
    EXPECT_EQ(h.Hop, static_cast<int>(i + 1));
    EXPECT_EQ(h.IP, want[i].ip);
    EXPECT_EQ(h.Name, want[i].name);
    EXPECT_EQ(h.Reached, want[i].reached);
    EXPECT_EQ(h.Note, "");
    EXPECT_EQ(h.Sent, n);
    ASSERT_EQ(h.Hist.size(), static_cast<std::size_t>(n));
    std::vector<double> times;
    for (const auto& t : h.Hist) {
      if (t) times.push_back(*t);
    }
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(h.Recv, static_cast<std::int64_t>(times.size()));
    EXPECT_EQ(h.Last, h.Hist.back());
    EXPECT_EQ(h.Best, *std::min_element(times.begin(), times.end()));
    EXPECT_EQ(h.Worst, *std::max_element(times.begin(), times.end()));
    double sum = 0;
    for (double t : times) sum += t;
    EXPECT_EQ(h.Avg, round(1, sum / static_cast<double>(times.size())));
    for (double t : times) EXPECT_GT(t, 0);
  }
}

// r2 has no way on to 198.18.79.0/24: the list ends at hop 2 with the note, once r2's answer
// gets through its budget of unreachable answers (5 at once, then 1 a second), which the 3-s
// rounds give it.
TEST_P(TraceThroughChain, AnUnreachableAnswerEndsTheList) {
  auto job = start(at().unreachable, 30, real(3s));
  ASSERT_TRUE(job);
  ASSERT_TRUE(waitUntil([&] { return hops(*job).size() == 2 && hops(*job)[1].Note == "unreachable"; }, 60s));
  auto list = hops(*job);
  EXPECT_EQ(list[0].IP, at().r1);
  EXPECT_EQ(list[0].Note, "");
  EXPECT_EQ(list[1].IP, at().r2);
  EXPECT_FALSE(list[0].Reached || list[1].Reached);
  std::lock_guard lock(job->mu);
  EXPECT_EQ(job->Total, 2);
}

// r2 drops whatever goes to 198.18.78.0/24 without a word, even probes whose time runs out
// there: beyond r1 nobody answers. Every round probes every hop up to the limit, and the silent
// ones show only their count of probes.
TEST_P(TraceThroughChain, ASilentTargetKeepsEveryHop) {
  auto job = start(at().silent, 5, real(50ms), 200);
  ASSERT_TRUE(job);
  ASSERT_TRUE(roundsPass(*job, 3));
  job->stop();
  ASSERT_TRUE(ended(*job));
  std::int64_t n = rounds(*job);
  auto list = hops(*job);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].IP, at().r1);
  for (const traceHop& h : list) {
    SCOPED_TRACE("hop " + std::to_string(h.Hop));
    EXPECT_EQ(h.Sent, n);
    if (h.Hop == 1) continue;
    EXPECT_EQ(h.IP, "");
    EXPECT_EQ(h.Recv, 0);
    EXPECT_EQ(dumpJson(h.toJson()),
              "{\"hop\":" + std::to_string(h.Hop) + R"(,"ip":"","name":"","sent":)" + std::to_string(n) +
                  R"(,"recv":0,"last":null,"best":null,"worst":null,"avg":null,"hist":)" +
                  dumpJson(ojson(std::vector<std::nullptr_t>(n, nullptr))) + R"(,"reached":false,"note":""})");
  }
}

}  // namespace
}  // namespace zozuv
