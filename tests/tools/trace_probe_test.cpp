// One probe of a route trace: the ping command's output read line by line, and real probes
// through the router chain of support/router_chain.h, by the ICMP engine and by the ping
// command, which must tell the same story.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "support/router_chain.h"
#include "tools/trace_probe.h"

namespace zozuv {
namespace {

std::string describe(const res& r) {
  return fmt::format("ip={} rtt={} reached={} ok={} note={}", r.ip, r.rtt, r.reached, r.ok, r.note);
}

// What a probe must give; rtt: the time read from the output, NaN for none, or
// kAnyTime for "a measured time".
constexpr double kAnyTime = -1;

struct Want {
  const char* ip;
  double rtt;
  bool reached;
  bool ok;
  const char* note;
};

void expectResult(const res& got, const Want& want) {
  SCOPED_TRACE(describe(got));
  EXPECT_EQ(got.ip, want.ip);
  EXPECT_EQ(got.reached, want.reached);
  EXPECT_EQ(got.ok, want.ok);
  EXPECT_EQ(got.note, want.note);
  if (std::isnan(want.rtt)) {
    EXPECT_TRUE(std::isnan(got.rtt));
  } else if (want.rtt == kAnyTime) {
    EXPECT_TRUE(std::isfinite(got.rtt) && got.rtt > 0);
  } else {
    EXPECT_EQ(got.rtt, want.rtt);
  }
}

TEST(ParseTTLProbe, ReadsTheDecidingLine) {
  struct Case {
    const char* what;
    std::string output;
    Want want;
  };
  const std::string head = "PING 198.18.73.2 (198.18.73.2) 56(84) bytes of data.\n";
  const std::string tail =
      "\n--- 198.18.73.2 ping statistics ---\n"
      "1 packets transmitted, 0 received, +1 errors, 100% packet loss, time 0ms\n";
  const Case cases[] = {
      {"iputils reply from the target",
       head + "64 bytes from 198.18.73.2: icmp_seq=1 ttl=62 time=0.081 ms\n" +
           "\n--- 198.18.73.2 ping statistics ---\n1 packets transmitted, 1 received, 0% packet loss, time 0ms\n"
           "rtt min/avg/max/mdev = 0.081/0.081/0.081/0.000 ms\n",
       {"198.18.73.2", 0.081, true, true, ""}},
      {"iputils time to live exceeded", head + "From 198.18.71.2 icmp_seq=1 Time to live exceeded\n" + tail,
       {"198.18.71.2", NAN, false, true, ""}},
      {"iputils unreachable network",
       head + "From 198.18.72.2 icmp_seq=1 Destination Net Unreachable\n" + tail,
       {"198.18.72.2", NAN, false, true, "unreachable"}},
      {"iputils host refusing", head + "From 198.18.73.3 icmp_seq=1 Destination Host Unreachable\n" + tail,
       {"198.18.73.3", NAN, false, true, "unreachable"}},
      {"iputils nothing came back",
       head + "\n--- 198.18.73.2 ping statistics ---\n1 packets transmitted, 0 received, 100% packet loss, time 0ms\n",
       {"", NAN, false, false, ""}},
      {"Windows reply under a millisecond",
       "\r\nPinging 198.18.73.2 with 32 bytes of data:\r\nReply from 198.18.73.2: bytes=32 time<1ms TTL=62\r\n",
       {"198.18.73.2", 1, true, true, ""}},
      {"Windows reply", "Reply from 198.18.73.2: bytes=32 time=14ms TTL=62\r\n", {"198.18.73.2", 14, true, true, ""}},
      {"Windows TTL expired", "Reply from 198.18.71.2: TTL expired in transit.\r\n", {"198.18.71.2", NAN, false, true, ""}},
      {"Windows unreachable", "Reply from 198.18.72.2: Destination net unreachable.\r\n",
       {"198.18.72.2", NAN, false, true, "unreachable"}},
      {"Windows timed out", "Request timed out.\r\n", {"", NAN, false, false, ""}},
      {"a reply line without a sender is the target's", "bytes=32 time=3ms TTL=60\n",
       {"198.18.73.2", 3, true, true, ""}},
      {"an expiry without a sender decides nothing, the next line does",
       "TTL expired in transit.\nFrom 198.18.72.2 icmp_seq=1 Time to live exceeded\n",
       {"198.18.72.2", NAN, false, true, ""}},
      {"an unreachable line without a sender decides nothing",
       "Destination unreachable.\nRequest timed out.\n", {"", NAN, false, false, ""}},
      {"the first deciding line wins",
       "From 198.18.71.2 icmp_seq=1 Time to live exceeded\n64 bytes from 198.18.73.2: icmp_seq=1 ttl=62 time=1 ms\n",
       {"198.18.71.2", NAN, false, true, ""}},
      {"a reply whose time is no number", "64 bytes from 198.18.73.2: icmp_seq=1 ttl=62 time=1.2.3 ms\n",
       {"198.18.73.2", NAN, true, true, ""}},
      {"empty output", "", {"", NAN, false, false, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectResult(parseTTLProbe(c.output, "198.18.73.2"), c.want);
  }
}

// The same probes through the ICMP engine and through the ping command, inside the host
// namespace of a fresh chain (fresh, so that r2 has its whole budget of unreachable answers),
// over IPv4 and over IPv6.
class ProbeThroughChain : public ::testing::TestWithParam<IcmpFamily> {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "network namespace tests need root";
    chain = std::make_unique<RouterChain>("zztp");
    ASSERT_EQ(chain->error(), "");
    ASSERT_TRUE(chain->inHost([&] {
      if (auto e = openIcmpEngine({}, GetParam())) engine = std::move(*e);
    }));
    ASSERT_NE(engine, nullptr);
  }
  void TearDown() override {
    engine.reset();
    chain.reset();
  }

  static IpAddress ipOf(const char* text) {
    auto a = IpAddress::parse(text);
    EXPECT_TRUE(a) << text;
    return a.value_or(IpAddress::v4(0));
  }

  std::unique_ptr<RouterChain> chain;
  std::unique_ptr<IcmpEngine> engine;
};

INSTANTIATE_TEST_SUITE_P(Families, ProbeThroughChain, ::testing::Values(IcmpFamily::v4, IcmpFamily::v6),
                         [](const auto& info) { return info.param == IcmpFamily::v4 ? "IPv4" : "IPv6"; });

TEST_P(ProbeThroughChain, EngineAndPingCommandAgree) {
  const RouterChain::Addresses& at = GetParam() == IcmpFamily::v4 ? RouterChain::kV4 : RouterChain::kV6;
  struct Case {
    const char* what;
    const char* to;
    int ttl;
    Want want;
  };
  const Case cases[] = {
      {"ttl 1 runs out at r1", at.target, 1, {at.r1, kAnyTime, false, true, ""}},
      {"ttl 2 runs out at r2", at.target, 2, {at.r2, kAnyTime, false, true, ""}},
      {"ttl 3 reaches the target", at.target, 3, {at.target, kAnyTime, true, true, ""}},
      {"r2 has no way on", at.unreachable, 6, {at.r2, kAnyTime, false, true, "unreachable"}},
      {"the target refuses", at.refusing, 3, {at.refusing, kAnyTime, false, true, "unreachable"}},
      {"nobody answers", at.silent, 30, {"", NAN, false, false, ""}},
      {"ttl 0 cannot be sent", at.target, 0, {"", NAN, false, false, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      SCOPED_TRACE("ICMP engine");
      expectResult(probeTTL(engine.get(), ipOf(c.to), c.ttl, 500), c.want);
    }
    {
      SCOPED_TRACE("ping command");
      res got;
      // The command runs in the namespace of the thread that starts it.
      ASSERT_TRUE(chain->inHost([&] { got = probeTTL(nullptr, ipOf(c.to), c.ttl, 500); }));
      expectResult(got, c.want);
    }
  }
}

}  // namespace
}  // namespace zozuv
