// TCP connect tests against listeners of the test's own: on loopback, and in a network
// namespace of its own where nftables drops or rejects chosen ports.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "net/tcp.h"
#include "support/ip_literal.h"
#include "support/private_netns.h"
#include "support/tcp_port.h"

namespace zozuv {
namespace {

using namespace std::chrono_literals;

TEST(TcpConnect, ListenersAreOpenOtherPortsClosed) {
  struct Case {
    const char* bound;   // where the socket is bound
    bool listening;
    const char* target;  // where the connect goes, to the same port
    TcpState state;
  };
  const Case cases[] = {
      {"127.0.0.1", true, "127.0.0.1", TcpState::open},
      {"::1", true, "::1", TcpState::open},
      {"127.0.0.1", false, "127.0.0.1", TcpState::closed},
      {"::1", false, "::1", TcpState::closed},
      {"127.0.0.1", true, "127.0.0.3", TcpState::closed},  // listening on another address
  };
  for (const auto& c : cases) {
    TcpPort port(addr(c.bound), c.listening);
    ASSERT_TRUE(port.ok()) << c.bound;
    auto r = tcpConnect(addr(c.target), port.port(), 10s);
    ASSERT_TRUE(r.has_value()) << c.target << ": " << r.error().text;
    EXPECT_EQ(*r, c.state) << c.bound << (c.listening ? " listening" : " bound") << ", connect to " << c.target;
  }
}

TEST(TcpConnect, DroppedIsFilteredAndRejectedIsAnError) {
  constexpr std::uint16_t kOpen = 7001, kDropped = 7002, kRejected = 7003;
  std::string rules = fmt::format(
      "table inet zztcp {{\n"
      " chain in {{ type filter hook input priority 0;\n"
      "  tcp dport {} drop\n"
      "  tcp dport {} reject with icmpx type host-unreachable\n }}\n"
      "}}\n",
      kDropped, kRejected);
  std::string setup = inPrivateNetns(rules, [&] {
    for (const char* host : {"127.0.0.1", "::1"}) {
      TcpPort open(addr(host), true, kOpen);
      ASSERT_TRUE(open.ok()) << host;
      // Listeners behind the rules too: only the rules keep the connections from being made.
      TcpPort dropped(addr(host), true, kDropped), rejected(addr(host), true, kRejected);
      ASSERT_TRUE(dropped.ok() && rejected.ok()) << host;

      auto r = tcpConnect(addr(host), kOpen, 10s);
      ASSERT_TRUE(r.has_value()) << host << ": " << r.error().text;
      EXPECT_EQ(*r, TcpState::open) << host;

      auto silent = tcpConnect(addr(host), kDropped, 300ms);
      ASSERT_TRUE(silent.has_value()) << host << ": " << silent.error().text;
      EXPECT_EQ(*silent, TcpState::filtered) << host;

      auto unreachable = tcpConnect(addr(host), kRejected, 10s);
      ASSERT_FALSE(unreachable.has_value()) << host;
      EXPECT_NE(unreachable.error().text.find(host), std::string::npos) << unreachable.error().text;
    }
  });
  EXPECT_EQ(setup, "");
}

}  // namespace
}  // namespace zozuv
