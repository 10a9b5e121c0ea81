// Real ICMPv6: ::1, and a network namespace of the test's own joined by a veth pair on a /64 of
// 2001:db8::/32, with a host that answers, one whose requests are dropped, one that is refused
// and one that the test silences and lets answer again under the probe loop.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "data_folder.h"
#include "monitor/ping.h"
#include "net/echo_table.h"
#include "net/icmp.h"
#include "support/netns.h"

namespace zozuv {
namespace {

Ip6 ip6Of(const std::string& text) {
  in6_addr a{};
  EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &a), 1) << text;
  Ip6 out;
  std::memcpy(out.data(), a.s6_addr, 16);
  return out;
}

const char* kindName(IcmpSocketKind kind) { return kind == IcmpSocketKind::raw ? "raw" : "datagram"; }

// A namespace "zz6<pid>" on 2001:db8:P:Q::/64 (P:Q from the pid, so programs running at once
// differ). This side has ::1; inside, ::2 answers, ::5 drops echo requests, ::6 refuses them
// with address-unreachable, and ::7 answers until a test silences it.
class Icmp6Namespace : public MonitorFixture {
 protected:
  static inline std::string ns, outer, prefix;

  static void SetUpTestSuite() {
    ASSERT_EQ(geteuid(), 0u) << "network namespace tests need root";
    int pid = getpid();
    ns = fmt::format("zz6{}", pid);
    outer = fmt::format("zz6o{}", pid);
    prefix = fmt::format("2001:db8:{:x}:{:x}::", (pid >> 16) & 0xffff, pid & 0xffff);
    TearDownTestSuite();  // what a killed earlier run with this pid may have left
    // nodad: the addresses are usable at once instead of after duplicate detection.
    std::string setup = fmt::format(
        "set -e; ip netns add {ns}; ip link add {o} type veth peer name e0 netns {ns};"
        "ip addr add {p}1/64 dev {o} nodad; ip link set {o} up;"
        "for h in 2 5 6 7; do ip -n {ns} addr add {p}$h/64 dev e0 nodad; done;"
        "ip -n {ns} link set e0 up; ip -n {ns} link set lo up;"
        "ip netns exec {ns} sysctl -qw net.ipv4.ping_group_range='0 2147483647' net.ipv6.icmp.ratelimit=0\n"
        // Refusals of a whole batch at once, none held back by the namespace's ICMP budget.
        "ip netns exec {ns} sysctl -qw net.ipv4.icmp_msgs_burst=10000 net.ipv4.icmp_msgs_per_sec=100000\n"
        "ip netns exec {ns} nft -f - <<'EOF'\n"
        "table ip6 zz6 {{\n"
        " chain in {{ type filter hook input priority 0;\n"
        "  ip6 daddr {p}5 icmpv6 type echo-request drop\n"
        "  ip6 daddr {p}6 icmpv6 type echo-request reject with icmpv6 type addr-unreachable\n }}\n"
        " chain silenced {{ type filter hook input priority 1; }}\n"
        "}}\n"
        "EOF\n",
        fmt::arg("ns", ns), fmt::arg("o", outer), fmt::arg("p", prefix));
    ASSERT_TRUE(runShell(setup)) << setup;
  }

  static void TearDownTestSuite() {
    runShell(fmt::format("ip netns del {} 2>/dev/null; ip link del {} 2>/dev/null; true", ns, outer));
  }

  static std::string at(int host) { return fmt::format("{}{}", prefix, host); }

  // Replaces the rules that silence ::7 (none: it answers).
  static void silence(const std::string& rules) {
    std::string script = fmt::format(
        "ip netns exec {ns} nft flush chain ip6 zz6 silenced && "
        "ip netns exec {ns} nft 'add rule ip6 zz6 silenced ip6 daddr {h} icmpv6 type echo-request {r}'",
        fmt::arg("ns", ns), fmt::arg("h", at(7)), fmt::arg("r", rules));
    if (rules.empty()) script = fmt::format("ip netns exec {} nft flush chain ip6 zz6 silenced", ns);
    ASSERT_TRUE(runShell(script)) << script;
  }

  static std::unique_ptr<IcmpEngine> engineInside(IcmpSocketKind kind) {
    std::unique_ptr<IcmpEngine> engine;
    inNetns(ns, [&] {
      if (auto e = openIcmpEngine(kind, IcmpFamily::v6)) engine = std::move(*e);
    });
    return engine;
  }
};

TEST_F(Icmp6Namespace, BothSocketKindsTellAnswerDropAndRefusal) {
  struct Case {
    std::string host;
    EchoStatus want;
  };
  const std::vector<Case> cases = {
      {"::1", EchoStatus::success},
      {at(1), EchoStatus::success},  // across the veth pair
      {at(5), EchoStatus::timedOut},
      {at(6), EchoStatus::unreachable},
      {"::1", EchoStatus::success},  // a refusal just before must not fail this one
  };
  for (IcmpSocketKind kind : {IcmpSocketKind::datagram, IcmpSocketKind::raw}) {
    auto engine = engineInside(kind);
    ASSERT_NE(engine, nullptr) << kindName(kind);
    EXPECT_EQ(engine->kind(), kind);
    EXPECT_EQ(engine->family(), IcmpFamily::v6);
    for (const auto& c : cases) {
      EchoResult r = engine->echo6(ip6Of(c.host), 1000);
      EXPECT_EQ(r.status, c.want) << c.host << " " << kindName(kind);
      if (c.want == EchoStatus::success) {
        EXPECT_EQ(r.from6, ip6Of(c.host)) << c.host;
        EXPECT_EQ(r.rttUs / 1000, r.rttMs);
      }
    }
    // An IPv6 engine does not speak IPv4, nor a time-to-live out of range.
    EXPECT_EQ(engine->echo(0x7f000001, 200).status, EchoStatus::sendFailed);
    EXPECT_EQ(engine->echo6WithHopLimit(ip6Of("::1"), 0, 200).status, EchoStatus::sendFailed);
    EXPECT_EQ(engine->echo6WithHopLimit(ip6Of("::1"), 256, 200).status, EchoStatus::sendFailed);
  }
  auto v4 = openIcmpEngine({}, IcmpFamily::v4);
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ((*v4)->echo6(ip6Of("::1"), 200).status, EchoStatus::sendFailed);
}

TEST_F(Icmp6Namespace, ConcurrentAnswersDropsAndRefusalsAreNeverConfused) {
  std::vector<std::string> hosts;
  std::vector<EchoStatus> want;
  for (int i = 0; i < 150; ++i) {
    switch (i % 3) {
      case 0: hosts.push_back(i % 2 ? "::1" : at(1)); want.push_back(EchoStatus::success); break;
      case 1: hosts.push_back(at(5)); want.push_back(EchoStatus::timedOut); break;
      default: hosts.push_back(at(6)); want.push_back(EchoStatus::unreachable); break;
    }
  }
  for (IcmpSocketKind kind : {IcmpSocketKind::datagram, IcmpSocketKind::raw}) {
    auto engine = engineInside(kind);
    ASSERT_NE(engine, nullptr);
    std::vector<EchoResult> results(hosts.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 64; ++w) {
      workers.emplace_back([&] {
        for (std::size_t i; (i = next++) < hosts.size();) results[i] = engine->echo6(ip6Of(hosts[i]), 1500);
      });
    }
    for (auto& t : workers) t.join();
    // The same all at once from one thread, and an IPv4 address among them.
    std::vector<Ip6> addrs;
    for (const auto& h : hosts) addrs.push_back(ip6Of(h));
    addrs.push_back(EchoTable::mapped(0x7f000001));
    auto many = engine->echoMany(addrs, 1500);
    ASSERT_EQ(many.size(), addrs.size());
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      EXPECT_EQ(results[i].status, want[i]) << hosts[i] << " " << kindName(kind);
      EXPECT_EQ(many[i].status, want[i]) << hosts[i] << " " << kindName(kind) << " all at once";
    }
    EXPECT_EQ(many.back().status, EchoStatus::sendFailed) << "an IPv4 address to an IPv6 engine";
  }
}

TEST_F(Icmp6Namespace, PingOnceProbesIpv6LiteralsThroughTheEngine) {
  ASSERT_NE(sharedIcmp6Engine(), nullptr);
  for (const std::string& host : {std::string("::1"), at(2)}) {
    double rtt = pingOnce(host, 2000);
    EXPECT_FALSE(std::isnan(rtt)) << host;
    EXPECT_GE(rtt, 0) << host;
  }
  EXPECT_TRUE(std::isnan(pingOnce(at(5), 500)));
  EXPECT_TRUE(std::isnan(pingOnce(at(6), 2000)));
}

// The probe loop over the real probe: a host silenced with nftables goes down and comes back
// up, and one whose requests are dropped at random loses some samples but not all.
TEST_F(Icmp6Namespace, ProbeLoopSeesLossAndDownAndUpOfAnIpv6Host) {
  silence("");
  data.writeConfig({.next_id = 100, .targets = {target(1, at(7))}, .cfg = {2, 500, 2, 30}});
  reopen();
  auto state = [&] { return live(1).state; };
  mon->runCycle();
  EXPECT_EQ(state(), "up");
  silence("drop");
  mon->runCycle();
  mon->runCycle();
  EXPECT_EQ(state(), "down");
  silence("");
  mon->runCycle();
  EXPECT_EQ(state(), "up");
  auto events = store->LoadEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, "down");
  EXPECT_EQ(events[1].kind, "up");
  EXPECT_EQ(events[1].host, at(7));

  silence("numgen random mod 100 < 50 drop");
  for (int i = 0; i < 24; ++i) mon->runCycle();
  int lost = 0, answered = 0;
  const auto& samples = live(1).samples;
  for (std::size_t i = samples.size() - 24; i < samples.size(); ++i) {
    (std::isnan(samples[i].rtt) ? lost : answered)++;
  }
  EXPECT_GT(lost, 0);
  EXPECT_GT(answered, 0);
  silence("");
}

}  // namespace
}  // namespace zozuv
