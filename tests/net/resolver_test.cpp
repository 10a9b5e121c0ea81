// The c-ares resolver against a DNS server of the test's own on loopback: forward and reverse
// answers, unknown names, and the time limit kept against a server that never answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/resolver.h"
#include "support/dns_responder.h"
#include "support/ip_literal.h"

namespace zozuv {
namespace {

using namespace std::chrono_literals;

// Generous for answers that come, short for those that never do.
constexpr auto kAnswered = 10s;
constexpr auto kSilentWait = 300ms;

std::vector<std::string> texts(const std::vector<IpAddress>& addrs) {
  std::vector<std::string> out;
  for (const auto& a : addrs) out.push_back(a.text());
  return out;
}

class ResolverTest : public ::testing::Test {
 protected:
  ResolverTest() {
    dns.a("printer.zozuv.test", "198.18.0.7");
    // Both families, the IPv6 answer arriving first: IPv4 still comes first.
    dns.aaaa("dual.zozuv.test", "2001:db8::5");
    dns.a("dual.zozuv.test", "198.18.0.9");
    dns.a("dual.zozuv.test", "198.18.0.8");
    dns.delay("dual.zozuv.test", DnsResponder::kA, 100ms);
    dns.aaaa("six.zozuv.test", "2001:db8::6");
    dns.aaaa("mapped.zozuv.test", "::ffff:198.18.0.10");
    dns.add("text-only.zozuv.test", DnsResponder::kTXT, std::string("\x02hi", 3));
    dns.ignore("silent.zozuv.test");

    dns.ptr("7.0.18.198.in-addr.arpa", "printer.zozuv.test");
    dns.ptr("20.0.18.198.in-addr.arpa", "first.zozuv.test");
    dns.ptr("20.0.18.198.in-addr.arpa", "second.zozuv.test");
    dns.ptr("5.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa", "dual.zozuv.test");
    dns.ignore("66.0.18.198.in-addr.arpa");
  }

  DnsResponder dns;
  Resolver resolver{ResolverOptions{dns.server()}};
};

TEST_F(ResolverTest, ForwardAnswersPutIpv4First) {
  struct Case {
    const char* name;
    std::vector<std::string> addrs;
  };
  const Case cases[] = {
      {"printer.zozuv.test", {"198.18.0.7"}},
      {"PRINTER.Zozuv.Test", {"198.18.0.7"}},
      {"printer.zozuv.test.", {"198.18.0.7"}},
      {"dual.zozuv.test", {"198.18.0.9", "198.18.0.8", "2001:db8::5"}},
      {"six.zozuv.test", {"2001:db8::6"}},
      {"mapped.zozuv.test", {"::ffff:198.18.0.10"}},
  };
  for (const auto& c : cases) {
    auto r = resolver.lookup(c.name, kAnswered);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text;
    EXPECT_EQ(texts(*r), c.addrs) << c.name;
  }
}

TEST_F(ResolverTest, AnAddressLiteralAnswersItselfWithoutAsking) {
  for (const char* literal : {"198.18.3.4", "2001:db8::9"}) {
    auto r = resolver.lookup(literal, kAnswered);
    ASSERT_TRUE(r.has_value()) << literal;
    EXPECT_EQ(texts(*r), std::vector<std::string>{literal});
    EXPECT_EQ(dns.asked(literal), 0) << literal;
  }
}

TEST_F(ResolverTest, ForwardFailuresSayWhy) {
  struct Case {
    const char* name;
    std::string_view error;
  };
  const Case cases[] = {
      {"nowhere.zozuv.test", Resolver::kNotFound},    // NXDOMAIN
      {"text-only.zozuv.test", Resolver::kNotFound},  // the name exists, without addresses
      {"silent.zozuv.test", Resolver::kTimeout},
  };
  for (const auto& c : cases) {
    auto r = resolver.lookup(c.name, c.error == Resolver::kTimeout ? kSilentWait : kAnswered);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text, c.error) << c.name;
  }
  EXPECT_GE(dns.asked("silent.zozuv.test"), 1);
}

TEST_F(ResolverTest, ReverseAnswersInTheAnswersOrder) {
  struct Case {
    const char* addr;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"198.18.0.7", {"printer.zozuv.test"}},
      {"198.18.0.20", {"first.zozuv.test", "second.zozuv.test"}},
      {"2001:db8::5", {"dual.zozuv.test"}},
  };
  for (const auto& c : cases) {
    auto r = resolver.reverse(addr(c.addr), kAnswered);
    ASSERT_TRUE(r.has_value()) << c.addr << ": " << r.error().text;
    EXPECT_EQ(*r, c.names) << c.addr;
  }
}

TEST_F(ResolverTest, ReverseFailuresSayWhy) {
  auto unknown = resolver.reverse(addr("198.18.0.99"), kAnswered);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().text, Resolver::kNotFound);
  auto silent = resolver.reverse(addr("198.18.0.66"), kSilentWait);
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().text, Resolver::kTimeout);
}

TEST_F(ResolverTest, TheHostsFileComesBeforeTheServer) {
  auto r = resolver.reverse(addr("127.0.0.1"), kAnswered);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->front(), "localhost");
  auto f = resolver.lookup("localhost", kAnswered);
  ASSERT_TRUE(f.has_value()) << f.error().text;
  EXPECT_EQ(f->front().text(), "127.0.0.1");
  EXPECT_EQ(dns.asked("localhost"), 0);
  EXPECT_EQ(dns.asked("1.0.0.127.in-addr.arpa"), 0);
}

TEST_F(ResolverTest, ManyThreadsAtOnceEachGetTheirOwnAnswer) {
  // Answers, unknown names and silent ones mixed, so that cut-off look-ups run beside others.
  struct Ask {
    bool forward;
    const char* what;
    std::optional<std::string> first;  // none: must fail
  };
  const Ask asks[] = {
      {true, "printer.zozuv.test", "198.18.0.7"},   {true, "six.zozuv.test", "2001:db8::6"},
      {true, "dual.zozuv.test", "198.18.0.9"},      {true, "nowhere.zozuv.test", std::nullopt},
      {true, "silent.zozuv.test", std::nullopt},    {false, "198.18.0.7", "printer.zozuv.test"},
      {false, "198.18.0.20", "first.zozuv.test"},   {false, "198.18.0.66", std::nullopt},
  };
  constexpr int kThreads = 48;
  std::vector<std::string> wrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        const Ask& ask = asks[(t + round) % std::size(asks)];
        auto limit = ask.first ? kAnswered : std::chrono::milliseconds(kSilentWait);
        std::optional<std::string> got;
        if (ask.forward) {
          if (auto r = resolver.lookup(ask.what, limit)) got = r->front().text();
        } else {
          if (auto r = resolver.reverse(addr(ask.what), limit)) got = r->front();
        }
        if (got != ask.first) wrong[t] = std::string(ask.what) + " gave " + got.value_or("nothing");
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], "") << "thread " << t;
}

TEST(Resolver, AServerThatIsNotThereFailsTheLookup) {
  // A port with nothing behind it: the refusal ends the look-up with an error, not an answer.
  std::string server;
  {
    DnsResponder gone;
    server = gone.server();
  }
  Resolver resolver(ResolverOptions{server});
  EXPECT_FALSE(resolver.lookup("printer.zozuv.test", 1s).has_value());
  EXPECT_FALSE(resolver.reverse(addr("198.18.0.7"), 1s).has_value());
}

TEST(Resolver, BadServersOptionIsAnError) {
  Resolver bad(ResolverOptions{"not a server"});
  auto r = bad.lookup("printer.zozuv.test", kAnswered);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text, Resolver::kNotFound);
}

}  // namespace
}  // namespace zozuv
