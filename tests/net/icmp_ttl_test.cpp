// Echo requests with a chosen time-to-live through the chain of two routers of
// support/router_chain.h, from engines inside its host namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "net/icmp.h"
#include "support/router_chain.h"

namespace zozuv {

// Names the socket kind in test names and failure messages.
void PrintTo(IcmpSocketKind kind, std::ostream* os) { *os << (kind == IcmpSocketKind::raw ? "raw" : "datagram"); }

namespace {

std::uint32_t ipOf(const std::string& text) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &a), 1) << text;
  return ntohl(a.s_addr);
}

std::string textOf(std::uint32_t addr) {
  in_addr a{htonl(addr)};
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, text, sizeof text);
}

const char* nameOf(EchoStatus s) {
  switch (s) {
    case EchoStatus::success: return "success";
    case EchoStatus::unreachable: return "unreachable";
    case EchoStatus::timeExceeded: return "timeExceeded";
    case EchoStatus::timedOut: return "timedOut";
    case EchoStatus::sendFailed: return "sendFailed";
  }
  return "?";
}

constexpr const char* kTarget = RouterChain::kTarget;
constexpr const char* kRefusing = RouterChain::kRefusing;
constexpr const char* kR1 = RouterChain::kR1;
constexpr const char* kR1Far = RouterChain::kR1Far;
constexpr const char* kR2 = RouterChain::kR2;
constexpr const char* kUnreachable = RouterChain::kUnreachable;
constexpr const char* kSilent = RouterChain::kSilent;

// One probe and what must come of it. No ttl: a plain echo(); from empty: nobody answers.
struct Case {
  const char* what;
  const char* to;
  std::optional<int> ttl;
  EchoStatus want;
  const char* from;
};

const std::vector<Case> kCases = {
    {"ttl 1 runs out at r1", kTarget, 1, EchoStatus::timeExceeded, kR1},
    {"ttl 2 runs out at r2", kTarget, 2, EchoStatus::timeExceeded, kR2},
    {"ttl 3 reaches the target", kTarget, 3, EchoStatus::success, kTarget},
    {"ttl 255 reaches the target", kTarget, 255, EchoStatus::success, kTarget},
    {"plain echo reaches the target", kTarget, {}, EchoStatus::success, kTarget},
    {"r1's far address answers at ttl 1", kR1Far, 1, EchoStatus::success, kR1Far},
    {"the target refuses at ttl 3", kRefusing, 3, EchoStatus::unreachable, kRefusing},
    {"refusing address, ttl runs out at r2", kRefusing, 2, EchoStatus::timeExceeded, kR2},
    {"plain echo refused by the target", kRefusing, {}, EchoStatus::unreachable, kRefusing},
    {"silent address", kSilent, 30, EchoStatus::timedOut, ""},
    {"silent address, ttl runs out at r1", kSilent, 1, EchoStatus::timeExceeded, kR1},
    {"ttl 0 is not sent", kTarget, 0, EchoStatus::sendFailed, ""},
    {"ttl 256 is not sent", kTarget, 256, EchoStatus::sendFailed, ""},
};

// Answers from r2's unreachable route. The kernel limits those per sender with a setting of
// the whole machine (5 at once, then 1 a second), so a fresh r2 gives no more than 5.
const std::vector<Case> kUnreachableRoute = {
    {"unreachable prefix, reported by r2", kUnreachable, 2, EchoStatus::unreachable, kR2},
    {"unreachable prefix with hops to spare", kUnreachable, 30, EchoStatus::unreachable, kR2},
    {"plain echo to the unreachable prefix", kUnreachable, {}, EchoStatus::unreachable, kR2},
    {"unreachable prefix, ttl runs out at r1", kUnreachable, 1, EchoStatus::timeExceeded, kR1},
};

// A fresh chain for every test: a used r2 may have spent its unreachable answers.
class IcmpTtl : public ::testing::TestWithParam<IcmpSocketKind> {
 protected:
  std::unique_ptr<RouterChain> chain;
  std::unique_ptr<IcmpEngine> engine;

  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "network namespace tests need root";
    chain = std::make_unique<RouterChain>("zzt");
    ASSERT_EQ(chain->error(), "");
    // A socket belongs to the namespace of the thread that made it.
    ASSERT_TRUE(chain->inHost([&] {
      if (auto e = openIcmpEngine(GetParam())) engine = std::move(*e);
    }));
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->kind(), GetParam());
  }

  void TearDown() override {
    engine.reset();
    chain.reset();
  }

  EchoResult run(const Case& c, int timeoutMs) {
    return c.ttl ? engine->echoWithTtl(ipOf(c.to), *c.ttl, timeoutMs) : engine->echo(ipOf(c.to), timeoutMs);
  }

  void check(const Case& c, const EchoResult& r) {
    SCOPED_TRACE(fmt::format("{} ({} socket)", c.what, ::testing::PrintToString(GetParam())));
    EXPECT_STREQ(nameOf(r.status), nameOf(c.want));
    EXPECT_EQ(textOf(r.from), *c.from ? c.from : "0.0.0.0");
    if (*c.from) {
      EXPECT_GT(r.rttUs, 0) << "an answer takes some time";
    } else {
      EXPECT_EQ(r.rttUs, 0);
    }
    EXPECT_EQ(r.rttMs, r.rttUs / 1000) << "whole milliseconds of the same time";
  }
};

TEST_P(IcmpTtl, EachProbeReportsWhoAnsweredAndHow) {
  for (const auto* table : {&kCases, &kUnreachableRoute}) {
    for (const Case& c : *table) check(c, run(c, 1000));
  }
}

// Probes with every ttl at once, as a trace round sends them: each gets the answer to its
// own request, never one meant for a neighbour with another ttl or another answer.
TEST_P(IcmpTtl, ConcurrentProbesWithDifferentTtlsKeepTheirOwnAnswers) {
  std::vector<const Case*> work;
  for (const Case& c : kUnreachableRoute) work.push_back(&c);
  for (int round = 0; round < 8; ++round) {
    for (const Case& c : kCases) work.push_back(&c);
  }
  std::vector<EchoResult> results(work.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 48; ++w) {
    threads.emplace_back([&] {
      for (std::size_t i; (i = next++) < work.size();) results[i] = run(*work[i], 1500);
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < work.size(); ++i) check(*work[i], results[i]);
}

INSTANTIATE_TEST_SUITE_P(Sockets, IcmpTtl, ::testing::Values(IcmpSocketKind::datagram, IcmpSocketKind::raw),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

}  // namespace
}  // namespace zozuv
