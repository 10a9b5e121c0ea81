// UDP asks against responders of the test's own on loopback: one that answers, one that reads
// and stays silent, a port with nobody behind it, and in a network namespace of the test's
// own a port that nftables rejects with host-unreachable.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "net/udp.h"
#include "support/ip_literal.h"
#include "support/private_netns.h"
#include "support/udp_peer.h"
#include "support/wait_until.h"

namespace zozuv {
namespace {

using namespace std::chrono_literals;

// A peer on addr and a port of the system's choosing that answers each datagram with "re:"
// and the datagram (or, when `answer` is false, reads it and says nothing).
class UdpResponder : public UdpPeer {
 public:
  UdpResponder(const IpAddress& a, bool answer)
      : UdpPeer(a, 0, answer ? Answer([](const std::string& req) { return "re:" + req; }) : silent()) {}
};

// A port with nothing behind it: taken from the system, then let go.
std::uint16_t closedPort(const IpAddress& a) {
  UdpResponder r(a, false);
  return r.port();
}

TEST(UdpAsk, ReplyRefusedAndSilentOnBothFamilies) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    IpAddress a = addr(host);
    UdpResponder answering(a, true), silent(a, false);
    ASSERT_NE(answering.port(), 0) << host;
    ASSERT_NE(silent.port(), 0) << host;

    auto r = udpAsk(a, answering.port(), "ping", 10s);
    ASSERT_TRUE(r.has_value()) << host << ": " << r.error().text;
    EXPECT_EQ(r->kind, UdpAnswer::Kind::reply) << host;
    EXPECT_EQ(r->bytes, "re:ping") << host;

    auto refused = udpAsk(a, closedPort(a), "ping", 10s);
    ASSERT_TRUE(refused.has_value()) << host << ": " << refused.error().text;
    EXPECT_EQ(refused->kind, UdpAnswer::Kind::refused) << host;

    auto quiet = udpAsk(a, silent.port(), "ping", 300ms);
    ASSERT_TRUE(quiet.has_value()) << host << ": " << quiet.error().text;
    EXPECT_EQ(quiet->kind, UdpAnswer::Kind::silent) << host;
    EXPECT_EQ(silent.received(), 1) << host;
  }
}

TEST(UdpAsk, ALongReplyIsCutToMaxBytesAndAnEmptyOneIsAReply) {
  IpAddress a = addr("127.0.0.1");
  UdpResponder answering(a, true);
  auto r = udpAsk(a, answering.port(), std::string(2000, 'x'), 10s, {}, 1500);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->bytes, "re:" + std::string(1497, 'x'));
  auto tiny = udpAsk(a, answering.port(), "", 10s, {}, 0);
  ASSERT_TRUE(tiny.has_value()) << tiny.error().text;
  EXPECT_EQ(tiny->kind, UdpAnswer::Kind::reply);
  EXPECT_EQ(tiny->bytes, "");
}

TEST(UdpAsk, TheCancelCheckEndsTheWait) {
  IpAddress a = addr("127.0.0.1");
  UdpResponder silent(a, false);
  // Already cancelled: nothing is sent.
  auto before = udpAsk(a, silent.port(), "ping", 60s, [] { return true; });
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->kind, UdpAnswer::Kind::cancelled);
  // Cancelled while waiting, long before the time-out: the ask gives up at once.
  std::atomic<bool> stop{false};
  std::thread canceller([&] {
    waitUntil([&] { return silent.received() == 1; });
    stop = true;
  });
  auto during = udpAsk(a, silent.port(), "ping", 60s, [&] { return stop.load(); });
  canceller.join();
  ASSERT_TRUE(during.has_value());
  EXPECT_EQ(during->kind, UdpAnswer::Kind::cancelled);
  EXPECT_EQ(silent.received(), 1);
}

TEST(UdpAsk, ConcurrentAsksEachGetTheirOwnReply) {
  IpAddress a = addr("127.0.0.1");
  UdpResponder answering(a, true);
  constexpr int kThreads = 64;
  std::vector<std::string> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto r = udpAsk(a, answering.port(), fmt::format("ask {}", t), 10s);
      got[t] = r ? r->bytes : "error: " + r.error().text;
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], fmt::format("re:ask {}", t));
}

// What a firewall's reject turns into: port unreachable reads as a refusal; the system reports
// host unreachable to a UDP socket not at all, so that stays silent; a hard error such as
// "administratively prohibited" fails the ask.
TEST(UdpAsk, FirewallRejectsByTheirIcmpType) {
  struct Case {
    std::uint16_t port;
    const char* icmpx;
    std::optional<UdpAnswer::Kind> kind;  // none: an error
  };
  const Case cases[] = {
      {7101, "port-unreachable", UdpAnswer::Kind::refused},
      {7102, "host-unreachable", UdpAnswer::Kind::silent},
      {7103, "admin-prohibited", std::nullopt},
  };
  std::string rules = "table inet zzudp {\n chain in { type filter hook input priority 0;\n";
  for (const auto& c : cases) rules += fmt::format("  udp dport {} reject with icmpx type {}\n", c.port, c.icmpx);
  rules += " }\n}\n";
  std::string setup = inPrivateNetns(rules, [&] {
    for (const char* host : {"127.0.0.1", "::1"}) {
      for (const auto& c : cases) {
        auto r = udpAsk(addr(host), c.port, "ping", c.kind == UdpAnswer::Kind::silent ? 300ms : 10s);
        if (!c.kind) {
          ASSERT_FALSE(r.has_value()) << host << " " << c.icmpx << " gave kind " << static_cast<int>(r->kind);
          EXPECT_NE(r.error().text.find(host), std::string::npos) << r.error().text;
          continue;
        }
        ASSERT_TRUE(r.has_value()) << host << " " << c.icmpx << ": " << r.error().text;
        EXPECT_EQ(r->kind, *c.kind) << host << " " << c.icmpx;
      }
    }
  });
  EXPECT_EQ(setup, "");
}

}  // namespace
}  // namespace zozuv
