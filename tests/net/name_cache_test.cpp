#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/name_cache.h"
#include "support/dns_responder.h"

namespace zozuv {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t ip(int a, int b, int c, int d) {
  return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | std::uint32_t(d);
}

struct LiteralCase {
  const char* host;
  std::optional<std::uint32_t> addr;
  bool v6only;
};

TEST(ResolveLiteral, AddressesAnswerWithoutALookup) {
  const LiteralCase cases[] = {
      {"127.0.0.1", ip(127, 0, 0, 1), false},
      {"10.200.3.4", ip(10, 200, 3, 4), false},
      {"::ffff:127.0.0.1", ip(127, 0, 0, 1), false},
      {"::FFFF:192.168.1.9", ip(192, 168, 1, 9), false},
      {"::1", std::nullopt, true},
      {"fe80::1", std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto r = resolveLiteral(c.host);
    ASSERT_TRUE(r.has_value()) << c.host;
    EXPECT_TRUE(r->ok) << c.host;
    EXPECT_EQ(r->addr, c.addr) << c.host;
    EXPECT_EQ(r->v6only, c.v6only) << c.host;
    // resolve4 answers the same, through no cache.
    auto viaResolve = resolve4(c.host);
    EXPECT_EQ(viaResolve.addr, c.addr) << c.host;
    EXPECT_EQ(viaResolve.v6only, c.v6only) << c.host;
    // An IPv6 host is probed at the address itself.
    EXPECT_EQ(r->addr6, c.v6only ? IpAddress::parse(c.host) : std::nullopt) << c.host;
    EXPECT_EQ(viaResolve.addr6, r->addr6) << c.host;
  }
  for (const char* name : {"localhost", "router.lan", "1.2.3", "127.0.0.1.", "256.1.1.1", ""}) {
    EXPECT_FALSE(resolveLiteral(name).has_value()) << name;
  }
}

TEST(Resolve4, LocalhostIsIpv4Loopback) {
  Resolved r = resolve4("localhost");
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.v6only);
  EXPECT_EQ(r.addr, ip(127, 0, 0, 1));
  EXPECT_EQ(resolve4("LocalHost").addr, ip(127, 0, 0, 1));
}

// A cache over a scripted resolver and a clock the test moves.
class NameCacheTest : public ::testing::Test {
 protected:
  NameCache::Clock::time_point now{std::chrono::hours(1)};
  std::map<std::string, dnsEntry> answers;
  std::vector<std::string> asked;
  NameCache cache{[this](const std::string& name) {
                    asked.push_back(name);
                    auto it = answers.find(name);
                    return it == answers.end() ? dnsEntry{} : it->second;
                  },
                  [this] { return now; }};
};

TEST_F(NameCacheTest, AGoodAnswerIsKeptSixtySeconds) {
  answers["router.lan"] = {ip(10, 0, 0, 1), false, {}};
  Resolved r = cache.resolve("Router.LAN");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.addr, ip(10, 0, 0, 1));
  now += 59s;
  answers["router.lan"] = {ip(10, 0, 0, 2), false, {}};
  EXPECT_EQ(cache.resolve("router.lan").addr, ip(10, 0, 0, 1));
  EXPECT_EQ(asked, std::vector<std::string>{"router.lan"});
  now += 1s;
  EXPECT_EQ(cache.resolve("ROUTER.lan").addr, ip(10, 0, 0, 2));
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(NameCacheTest, AFailedLookupIsAskedAgainOnlyAfterTenSeconds) {
  Resolved r = cache.resolve("gone.lan");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.addr.has_value());
  now += 9s;
  EXPECT_FALSE(cache.resolve("gone.lan").ok);
  EXPECT_EQ(asked.size(), 1u);
  now += 1s;
  answers["gone.lan"] = {ip(10, 0, 0, 7), false, {}};
  EXPECT_EQ(cache.resolve("gone.lan").addr, ip(10, 0, 0, 7));
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(NameCacheTest, AnIpv6OnlyNameIsAGoodAnswer) {
  answers["six.lan"] = {std::nullopt, true, {}, IpAddress::parse("2001:db8::6")};
  Resolved r = cache.resolve("six.lan");
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.v6only);
  EXPECT_EQ(r.addr6, IpAddress::parse("2001:db8::6"));
  now += 30s;
  EXPECT_EQ(cache.resolve("six.lan").addr6, IpAddress::parse("2001:db8::6"));
  EXPECT_EQ(asked.size(), 1u);
}

// The cache's look-up, through the c-ares resolver against a DNS server of the test's own.
TEST(LookupHost, TakesTheFirstIpv4AddressAndGivesUpAtTheLimit) {
  DnsResponder dns;
  dns.aaaa("dual.zozuv.test", "2001:db8::5");
  dns.a("dual.zozuv.test", "198.18.0.9");
  dns.a("dual.zozuv.test", "198.18.0.8");
  dns.aaaa("six.zozuv.test", "2001:db8::6");
  dns.aaaa("six.zozuv.test", "2001:db8::7");
  dns.aaaa("mapped.zozuv.test", "::ffff:198.18.0.10");
  dns.ignore("silent.zozuv.test");
  Resolver resolver(ResolverOptions{dns.server()});
  struct Case {
    const char* name;
    std::optional<std::uint32_t> addr;
    bool v6;
    std::optional<IpAddress> addr6 = std::nullopt;
  };
  const Case cases[] = {
      {"dual.zozuv.test", ip(198, 18, 0, 9), false},
      {"mapped.zozuv.test", ip(198, 18, 0, 10), false},
      {"six.zozuv.test", std::nullopt, true, IpAddress::parse("2001:db8::6")},
      {"nowhere.zozuv.test", std::nullopt, false},
      {"silent.zozuv.test", std::nullopt, false},  // never answered: given up at the limit
  };
  for (const auto& c : cases) {
    bool answered = c.addr || c.v6;
    dnsEntry e = lookupHost(c.name, answered ? 10000ms : 300ms, resolver);
    EXPECT_EQ(e.addr, c.addr) << c.name;
    EXPECT_EQ(e.v6, c.v6) << c.name;
    EXPECT_EQ(e.addr6, c.addr6) << c.name;
  }
  EXPECT_GE(dns.asked("silent.zozuv.test"), 1);
}

}  // namespace
}  // namespace zozuv
