// The connect sweep against listeners of the test's own: on loopback, and in network namespaces
// of its own where nftables drops or rejects chosen ports, where the system's choice of source
// ports is narrowed to provoke a connection to itself, and where the number of connects in
// flight is watched in the kernel's socket table.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "net/tcp_sweep.h"
#include "support/ip_literal.h"
#include "support/private_netns.h"
#include "support/tcp_port.h"

namespace zozuv {
namespace {

using namespace std::chrono_literals;

using Outcomes = std::map<std::uint16_t, std::optional<TcpState>>;

// Every outcome by port; a port reported twice fails the test.
Outcomes sweep(const IpAddress& a, const std::vector<std::uint16_t>& ports, TcpSweepOptions o = {},
               std::size_t* untried = nullptr, const std::function<bool()>& cancelled = {}) {
  Outcomes out;
  std::size_t left = tcpSweep(a, ports, o, cancelled, [&](std::span<const TcpProbe> batch) {
    for (const TcpProbe& p : batch) EXPECT_TRUE(out.emplace(p.port, p.state).second) << "port " << p.port << " twice";
  });
  if (untried) *untried = left;
  return out;
}

TEST(TcpSweep, ListenersOpenOthersClosedOnBothFamilies) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    std::vector<std::unique_ptr<Listener>> listeners;
    for (int i = 0; i < 3; ++i) {
      listeners.push_back(std::make_unique<Listener>(addr(host)));
      ASSERT_TRUE(listeners.back()->ok());
    }
    // The listeners' ports among a few hundred closed ones around them, more than fit in flight.
    std::vector<std::uint16_t> ports;
    std::uint16_t base = listeners[0]->port();
    for (int d = -300; d <= 300; ++d) {
      int p = base + d;
      if (p >= 1 && p <= 65535) ports.push_back(static_cast<std::uint16_t>(p));
    }
    for (auto& l : listeners) {
      if (std::find(ports.begin(), ports.end(), l->port()) == ports.end()) ports.push_back(l->port());
    }
    std::size_t untried = 99;
    Outcomes got = sweep(addr(host), ports, {20, 10s}, &untried);
    EXPECT_EQ(untried, 0u);
    ASSERT_EQ(got.size(), ports.size());
    std::set<std::uint16_t> open;
    for (auto& l : listeners) open.insert(l->port());
    for (std::uint16_t p : ports) {
      // Other programs may listen on loopback too: only the listeners' ports are sure to be open.
      if (open.count(p)) EXPECT_EQ(got[p], TcpState::open) << p;
      else EXPECT_NE(got[p], std::nullopt) << p;
    }
  }
}

// What a firewall turns a connect into: dropped is filtered, a reset is closed, an ICMP refusal is
// a failure of that port alone (IPv4: on IPv6 Linux keeps an ICMPv6 unreachable in SYN-SENT as a
// soft error and sends the SYN again, so the port reads as filtered at a short time-out).
TEST(TcpSweep, FirewallVerdictsInANamespace) {
  std::string rules =
      "table inet zzsweep {\n chain in { type filter hook input priority 0;\n"
      "  tcp dport 7002 drop\n"
      "  tcp dport 7003 reject with tcp reset\n"
      "  tcp dport 7004 reject with icmpx type host-unreachable\n }\n}\n";
  std::string setup = inPrivateNetns(rules, [] {
    for (const char* host : {"127.0.0.1", "::1"}) {
      SCOPED_TRACE(host);
      Listener open(addr(host), 7001);
      ASSERT_TRUE(open.ok());
      Outcomes want{{7001, TcpState::open}, {7002, TcpState::filtered}, {7003, TcpState::closed}, {7005, TcpState::closed}};
      std::vector<std::uint16_t> ports{7001, 7002, 7003, 7005};
      if (!IpAddress::parse(host)->isV6()) {
        want[7004] = std::nullopt;
        ports.push_back(7004);
      }
      EXPECT_EQ(sweep(addr(host), ports, {200, 300ms}), want);
    }
  });
  EXPECT_EQ(setup, "");
}

// A scan of 127.0.0.1 across the ephemeral range meets ports that the system also picks as
// source ports; connecting from a port to itself "succeeds" without any listener.
TEST(TcpSweep, AConnectionToItselfIsClosed) {
  std::string setup = inPrivateNetns("", [] {
    std::ofstream("/proc/sys/net/ipv4/ip_local_port_range") << "40000 40000\n";
    std::string range;
    std::getline(std::ifstream("/proc/sys/net/ipv4/ip_local_port_range"), range);
    ASSERT_EQ(range, "40000\t40000");
    EXPECT_EQ(sweep(addr("127.0.0.1"), {40000}), (Outcomes{{40000, TcpState::closed}}));
  });
  EXPECT_EQ(setup, "");
}

// Connects in SYN-SENT state in the socket tables of this thread's namespace.
int synSent() {
  int n = 0;
  for (const char* table : {"/proc/thread-self/net/tcp", "/proc/thread-self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      // "  sl  local_address rem_address   st ..."; state 02 is SYN-SENT.
      std::istringstream fields(line);
      std::string sl, local, remote, st;
      fields >> sl >> local >> remote >> st;
      if (st == "02") ++n;
    }
  }
  return n;
}

// Against a host that drops everything, the sweep keeps `parallel` connects in flight and no
// more (the kernel's table shows them); once cancelled it starts none and says how many ports it
// never tried.
TEST(TcpSweep, ParallelConnectsAreCappedAndCancellingStopsTheStart) {
  std::string rules =
      "table inet zzsweep {\n chain in { type filter hook input priority 0;\n"
      "  tcp dport 20000-29999 drop\n }\n}\n";
  std::string setup = inPrivateNetns(rules, [] {
    // Waves of 200, 200 and 100 connects, each waiting out its second. A watcher started here
    // shares the namespace; the table is not read in one piece, so only a count that two reads in
    // a row agree on is taken (a read across the end of a wave could count both waves).
    std::vector<std::uint16_t> ports(500);
    std::iota(ports.begin(), ports.end(), 20000);
    std::atomic<int> most{0};
    std::atomic<bool> over{false};
    std::thread watcher([&] {
      int last = -1;
      while (!over) {
        int now = synSent();
        if (now == last) most = std::max(most.load(), now);
        last = now;
        std::this_thread::sleep_for(5ms);
      }
    });
    std::size_t reported = 0;
    std::size_t untried = tcpSweep(addr("127.0.0.1"), ports, {200, 1s}, {}, [&](std::span<const TcpProbe> b) {
      for (const TcpProbe& p : b) EXPECT_EQ(p.state, TcpState::filtered) << p.port;
      reported += b.size();
    });
    over = true;
    watcher.join();
    EXPECT_EQ(untried, 0u);
    EXPECT_EQ(reported, ports.size());
    EXPECT_EQ(most, 200);

    // Cancelled after the first batch: what was in flight finishes, nothing new starts.
    std::atomic<bool> stop{false};
    reported = 0;
    untried = tcpSweep(addr("127.0.0.1"), ports, {50, 100ms}, [&] { return stop.load(); },
                       [&](std::span<const TcpProbe> b) {
                         reported += b.size();
                         stop = true;
                       });
    EXPECT_EQ(reported + untried, ports.size());
    EXPECT_GE(reported, 1u);
    EXPECT_LE(reported, 50u);
  });
  EXPECT_EQ(setup, "");
}

// Against a local host, where connects end almost at once, results still come in batches as
// the sweep goes and a cancel is noticed long before the end.
TEST(TcpSweep, ProgressAndCancellationOnAFastHost) {
  std::string setup = inPrivateNetns("", [] {
    std::vector<std::uint16_t> ports(5000);
    std::iota(ports.begin(), ports.end(), 10000);
    std::vector<std::size_t> batches;
    std::size_t untried = tcpSweep(addr("127.0.0.1"), ports, {}, {}, [&](std::span<const TcpProbe> b) {
      batches.push_back(b.size());
      for (const TcpProbe& p : b) EXPECT_EQ(p.state, TcpState::closed) << p.port;
    });
    EXPECT_EQ(untried, 0u);
    EXPECT_EQ(std::accumulate(batches.begin(), batches.end(), std::size_t{0}), ports.size());
    EXPECT_GE(batches.size(), 10u);

    bool stop = false;
    std::size_t reported = 0;
    untried = tcpSweep(addr("127.0.0.1"), ports, {}, [&] { return stop; }, [&](std::span<const TcpProbe> b) {
      reported += b.size();
      stop = true;
    });
    EXPECT_EQ(reported + untried, ports.size());
    EXPECT_GE(untried, 4000u);
  });
  EXPECT_EQ(setup, "");
}

// With file descriptors nearly used up the sweep waits for sockets in flight instead of failing
// ports. Run in a child process, whose descriptor limit can be lowered without harm, in a network
// namespace of its own where the ports are dropped (a connect to a closed loopback port ends
// before connect() returns, so it never holds a descriptor for long).
TEST(TcpSweep, RunningShortOfDescriptorsSlowsItDownWithoutLosingPorts) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0 ||
        std::system("nft 'add table inet zz; add chain inet zz in { type filter hook input priority 0; };"
                    " add rule inet zz in tcp dport 30000-30999 drop'") != 0) {
      ::_exit(3);
    }
    Listener open(addr("127.0.0.1"), 7001);
    if (!open.ok()) ::_exit(2);
    // Every descriptor below a lowered limit taken but six: the epoll descriptor and five sockets.
    rlimit lim{1024, 1024};
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(2);
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    if (errno != EMFILE || taken.size() < 6) ::_exit(2);
    for (int i = 0; i < 6; ++i) {
      ::close(taken.back());
      taken.pop_back();
    }
    std::vector<std::uint16_t> ports(100);
    std::iota(ports.begin(), ports.end(), 30000);
    ports.push_back(7001);
    int failed = 0, filtered = 0, opened = 0;
    tcpSweep(addr("127.0.0.1"), ports, {200, 50ms}, {}, [&](std::span<const TcpProbe> b) {
      for (const TcpProbe& p : b) {
        if (!p.state) failed++;
        if (p.state == TcpState::filtered) filtered++;
        if (p.port == 7001 && p.state == TcpState::open) opened++;
      }
    });
    ::_exit(failed == 0 && filtered == 100 && opened == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: ports lost or failed, 2: descriptors not used up, 3: no namespace";
}

}  // namespace
}  // namespace zozuv
