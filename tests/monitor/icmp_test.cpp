// Real ICMP: loopback in this namespace, and a network namespace of the test's own with a
// veth pair, a host that answers, one whose requests are dropped and one that is refused.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "net/echo_table.h"
#include "net/icmp.h"
#include "monitor/ping.h"
#include "net/name_cache.h"

namespace zozuv {
namespace {

std::uint32_t ipOf(const std::string& text) {
  in_addr a{};
  inet_pton(AF_INET, text.c_str(), &a);
  return ntohl(a.s_addr);
}

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// Runs probes across `workers` threads; results[i] belongs to hosts[i].
template <class Probe>
std::vector<EchoResult> probeAll(const std::vector<std::string>& hosts, int workers, Probe probe) {
  std::vector<EchoResult> results(hosts.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (std::size_t i; (i = next++) < hosts.size();) results[i] = probe(hosts[i]);
    });
  }
  for (auto& t : threads) t.join();
  return results;
}

TEST(IcmpLoopback, EveryLoopbackAddressAnswersThroughPingOnce) {
  int fractional = 0;
  for (const char* host : {"127.0.0.1", "127.0.0.2", "127.1.2.3", "localhost", "::ffff:127.0.0.9"}) {
    double rtt = pingOnce(host, 2000);
    EXPECT_FALSE(std::isnan(rtt)) << host;
    EXPECT_GE(rtt, 0) << host;
    EXPECT_EQ(rtt * 1000, std::round(rtt * 1000)) << host << " has more than three decimals";
    if (rtt != std::floor(rtt)) fractional++;
  }
  // Loopback answers in microseconds: whole milliseconds everywhere would mean the
  // measurement was cut to whole ms.
  EXPECT_GT(fractional, 0);
  // IPv6 goes through the ICMPv6 engine, with the same resolution.
  double rtt6 = pingOnce("::1", 2000);
  EXPECT_FALSE(std::isnan(rtt6));
  EXPECT_EQ(rtt6 * 1000, std::round(rtt6 * 1000));
}

TEST(IcmpLoopback, ManyConcurrentProbesEachGetTheirOwnAnswer) {
  std::vector<std::string> hosts;
  for (int i = 1; i <= 254; ++i) hosts.push_back(fmt::format("127.0.{}.{}", i % 3, i));
  IcmpEngine* engine = sharedIcmpEngine();
  ASSERT_NE(engine, nullptr);
  for (int workers : {64, 254}) {
    auto results = probeAll(hosts, workers, [&](const std::string& h) { return engine->echo(ipOf(h), 5000); });
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      EXPECT_EQ(results[i].status, EchoStatus::success) << hosts[i] << " with " << workers << " workers";
    }
  }
}

// A namespace "zzp<pid>" joined to this one by a veth pair on a /29 of 198.19.0.0/16 (host
// numbers below are within it). Inside it,
// .2 answers, .5 drops echo requests and .6 refuses them with host-unreachable, for probes
// from this side as well as from inside; from inside, .1 (this side) answers.
class IcmpNamespace : public ::testing::Test {
 protected:
  static inline std::string ns, outer, inner;
  static inline std::uint32_t net;  // the subnet's first address

  static void SetUpTestSuite() {
    ASSERT_EQ(geteuid(), 0u) << "network namespace tests need root";
    int pid = getpid();
    ns = fmt::format("zzp{}", pid);
    outer = fmt::format("zzpo{}", pid);
    inner = fmt::format("zzpi{}", pid);
    // A /29 of 198.19.0.0/16 chosen by the pid, so test programs running at once differ; the
    // benchmarking range, never 10/8 where the machine's resolver lives.
    net = ipOf("198.19.0.0") + static_cast<std::uint32_t>(pid % 8192) * 8;
    std::string setup = fmt::format(
        "set -e; ip netns add {ns}; ip link add {o} type veth peer name {i}; ip link set {i} netns {ns};"
        "ip addr add {h1}/29 dev {o}; ip link set {o} up;"
        "for a in {h2} {h5} {h6}; do ip -n {ns} addr add $a/29 dev {i}; done;"
        "ip -n {ns} link set {i} up; ip -n {ns} link set lo up;"
        "ip netns exec {ns} sysctl -qw net.ipv4.ping_group_range='0 2147483647';"
        // Refusals of a whole batch at once, none held back by the namespace's ICMP budget.
        "ip netns exec {ns} sysctl -qw net.ipv4.icmp_ratelimit=0 net.ipv4.icmp_msgs_burst=10000 "
        "net.ipv4.icmp_msgs_per_sec=100000",
        fmt::arg("ns", ns), fmt::arg("o", outer), fmt::arg("i", inner), fmt::arg("h1", at(1)),
        fmt::arg("h2", at(2)), fmt::arg("h5", at(5)), fmt::arg("h6", at(6)));
    std::string rules = fmt::format(
        "table ip zzp {{\n"
        " chain in {{ type filter hook input priority 0;\n"
        "  ip daddr {h5} icmp type echo-request drop\n"
        "  ip daddr {h6} icmp type echo-request reject with icmp type host-unreachable\n }}\n"
        "}}\n",
        fmt::arg("h5", at(5)), fmt::arg("h6", at(6)));
    TearDownTestSuite();  // what a killed earlier run with this pid may have left
    ASSERT_TRUE(sh(setup)) << setup;
    ASSERT_TRUE(sh(fmt::format("printf '%s' '{}' | ip netns exec {} nft -f -", rules, ns)));
  }

  static void TearDownTestSuite() {
    sh(fmt::format("ip netns del {} 2>/dev/null; ip link del {} 2>/dev/null", ns, outer));
  }

  // Opens an engine of the given kind inside the namespace (sockets belong to the namespace
  // of the thread that made them).
  static std::unique_ptr<IcmpEngine> engineInside(IcmpSocketKind kind) {
    std::unique_ptr<IcmpEngine> engine;
    std::thread([&] {
      int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) return;
      close(fd);
      if (auto e = openIcmpEngine(kind)) engine = std::move(*e);
    }).join();
    return engine;
  }

  static std::string at(int host) {
    in_addr a{htonl(net + static_cast<std::uint32_t>(host))};
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &a, text, sizeof text);
  }
};

TEST_F(IcmpNamespace, BothSocketKindsTellAnswerDropAndRefusal) {
  struct Case {
    std::string host;
    EchoStatus want;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", EchoStatus::success},
      {at(1), EchoStatus::success},
      {at(5), EchoStatus::timedOut},
      {at(6), EchoStatus::unreachable},
      {"127.0.0.1", EchoStatus::success},  // a refusal just before must not fail this one
  };
  for (IcmpSocketKind kind : {IcmpSocketKind::datagram, IcmpSocketKind::raw}) {
    auto engine = engineInside(kind);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->kind(), kind);
    for (const auto& c : cases) {
      EchoResult r = engine->echo(ipOf(c.host), 1000);
      EXPECT_EQ(r.status, c.want) << c.host << (kind == IcmpSocketKind::raw ? " raw" : " datagram");
    }
  }
}

// From many threads at once, and all at once from one thread (more requests than one batch of
// echoMany, and one of the other family).
TEST_F(IcmpNamespace, ConcurrentAnswersDropsAndRefusalsAreNeverConfused) {
  std::vector<std::string> hosts;
  std::vector<EchoStatus> want;
  for (int i = 0; i < 300; ++i) {
    switch (i % 3) {
      case 0: hosts.push_back(fmt::format("127.0.{}.{}", 1 + i / 250, i % 250 + 1)); want.push_back(EchoStatus::success); break;
      case 1: hosts.push_back(at(5)); want.push_back(EchoStatus::timedOut); break;
      default: hosts.push_back(at(6)); want.push_back(EchoStatus::unreachable); break;
    }
  }
  std::vector<Ip6> addrs;
  for (const auto& h : hosts) addrs.push_back(EchoTable::mapped(ipOf(h)));
  addrs.push_back(Ip6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});  // ::1
  for (IcmpSocketKind kind : {IcmpSocketKind::datagram, IcmpSocketKind::raw}) {
    SCOPED_TRACE(kind == IcmpSocketKind::raw ? "raw" : "datagram");
    auto engine = engineInside(kind);
    ASSERT_NE(engine, nullptr);
    auto results = probeAll(hosts, 64, [&](const std::string& h) { return engine->echo(ipOf(h), 1500); });
    auto many = engine->echoMany(addrs, 1500);
    ASSERT_EQ(many.size(), addrs.size());
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      EXPECT_EQ(results[i].status, want[i]) << hosts[i];
      EXPECT_EQ(many[i].status, want[i]) << hosts[i] << " all at once";
    }
    EXPECT_EQ(many.back().status, EchoStatus::sendFailed) << "an IPv6 address to an IPv4 engine";
  }
}

// pingMany gives each host what pingOnce gives it, in the hosts' order.
TEST_F(IcmpNamespace, PingManyGivesEachHostItsOwnAnswer) {
  ProbeSlots slots;
  std::vector<std::string> hosts = {at(2), at(5), "::1", at(6), "127.0.0.1", "::ffff:127.0.0.9", at(5)};
  auto got = pingMany(hosts, 1000, slots);
  ASSERT_EQ(got.size(), hosts.size());
  const bool answers[] = {true, false, true, false, true, true, false};
  for (std::size_t i = 0; i < hosts.size(); ++i) EXPECT_EQ(!std::isnan(got[i]), answers[i]) << hosts[i];
}

TEST_F(IcmpNamespace, PingOnceGivesNaNForAHostThatNeverAnswersOrRefuses) {
  EXPECT_FALSE(std::isnan(pingOnce(at(2), 2000)));
  EXPECT_TRUE(std::isnan(pingOnce(at(5), 500)));
  EXPECT_TRUE(std::isnan(pingOnce(at(6), 2000)));
  EXPECT_FALSE(std::isnan(pingOnce("127.0.0.1", 2000)));
}

TEST_F(IcmpNamespace, TheCommandFallbackGivesNaNForAHostThatNeverAnswers) {
  EXPECT_FALSE(std::isnan(pingExec(at(2), 2000)));
  EXPECT_TRUE(std::isnan(pingExec(at(5), 500)));
}

}  // namespace
}  // namespace zozuv
