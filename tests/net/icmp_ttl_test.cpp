// Echo requests with a chosen time-to-live through a chain of two routers, each piece a
// network namespace of the test's own:
//
//   host 198.18.71.1 -- .71.2 r1 .72.1 -- .72.2 r2 .73.1 -- .73.2 target .73.3
//
// r2 routes 198.18.79.0/24 as unreachable and drops 198.18.78.0/24 without a word; the target
// refuses echo requests to its second address .73.3 with host-unreachable. The engines run
// inside the host namespace, so nothing here touches this machine's own namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "net/icmp.h"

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

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

constexpr const char* kTarget = "198.18.73.2";
constexpr const char* kRefusing = "198.18.73.3";  // the target's address that refuses
constexpr const char* kR1 = "198.18.71.2";        // r1 on the host's side
constexpr const char* kR1Far = "198.18.72.1";     // r1 on r2's side
constexpr const char* kR2 = "198.18.72.2";        // r2 on r1's side
constexpr const char* kUnreachable = "198.18.79.5";
constexpr const char* kSilent = "198.18.78.5";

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
  std::string prefix = fmt::format("zzt{}", getpid());
  std::unique_ptr<IcmpEngine> engine;

  std::string ns(const char* piece) const { return prefix + piece; }

  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "network namespace tests need root";
    removeChain();  // what a killed earlier run with this pid may have left
    std::string setup = fmt::format(
        "set -e\n"
        "for n in {h} {r1} {r2} {t}; do ip netns add $n; ip -n $n link set lo up; done\n"
        "ip -n {h} link add e0 type veth peer name e0 netns {r1}\n"
        "ip -n {r1} link add e1 type veth peer name e0 netns {r2}\n"
        "ip -n {r2} link add e1 type veth peer name e0 netns {t}\n"
        "ip -n {h} addr add 198.18.71.1/24 dev e0\n"
        "ip -n {r1} addr add 198.18.71.2/24 dev e0\n"
        "ip -n {r1} addr add 198.18.72.1/24 dev e1\n"
        "ip -n {r2} addr add 198.18.72.2/24 dev e0\n"
        "ip -n {r2} addr add 198.18.73.1/24 dev e1\n"
        "ip -n {t} addr add 198.18.73.2/24 dev e0\n"
        "ip -n {t} addr add 198.18.73.3/24 dev e0\n"
        "for n in {h} {r1} {r2} {t}; do ip -n $n link set e0 up; done\n"
        "for n in {r1} {r2}; do ip -n $n link set e1 up; done\n"
        "ip -n {h} route add 198.18.72.0/24 via 198.18.71.2\n"
        "ip -n {h} route add 198.18.73.0/24 via 198.18.71.2\n"
        "ip -n {h} route add 198.18.78.0/24 via 198.18.71.2\n"
        "ip -n {h} route add 198.18.79.0/24 via 198.18.71.2\n"
        "ip -n {r1} route add 198.18.73.0/24 via 198.18.72.2\n"
        "ip -n {r1} route add 198.18.78.0/24 via 198.18.72.2\n"
        "ip -n {r1} route add 198.18.79.0/24 via 198.18.72.2\n"
        "ip -n {r2} route add 198.18.71.0/24 via 198.18.72.1\n"
        "ip -n {r2} route add unreachable 198.18.79.0/24\n"
        "ip -n {r2} route add blackhole 198.18.78.0/24\n"
        "ip -n {t} route add default via 198.18.73.1\n"
        "ip netns exec {t} nft -f - <<'EOF'\n"
        "table ip zzt {{\n"
        " chain in {{ type filter hook input priority 0;\n"
        "  ip daddr 198.18.73.3 icmp type echo-request reject with icmp type host-unreachable\n }}\n"
        "}}\n"
        "EOF\n"
        // No ICMP error is rate-limited, neither per destination nor across the namespace.
        "for n in {r1} {r2} {t}; do\n"
        "  ip netns exec $n sysctl -qw net.ipv4.icmp_ratelimit=0 net.ipv4.icmp_ratemask=0; done\n"
        "for n in {r1} {r2}; do ip netns exec $n sysctl -qw net.ipv4.ip_forward=1; done\n"
        // Datagram ICMP sockets for every group inside the host namespace.
        "ip netns exec {h} sysctl -qw net.ipv4.ping_group_range='0 2147483647'\n",
        fmt::arg("h", ns("h")), fmt::arg("r1", ns("r1")), fmt::arg("r2", ns("r2")), fmt::arg("t", ns("t")));
    ASSERT_TRUE(runScript(setup)) << setup;
    engine = engineInHost(GetParam());
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->kind(), GetParam());
  }

  void TearDown() override {
    engine.reset();
    removeChain();
  }

  // Deleting a namespace also deletes the veth ends inside it, and with them their peers.
  void removeChain() {
    for (const char* piece : {"h", "r1", "r2", "t"}) sh(fmt::format("ip netns del {} 2>/dev/null", ns(piece)));
  }

  // Runs a shell script given as one argument, so that no command in it can read the rest of
  // the script as its input.
  static bool runScript(const std::string& script) {
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // An engine of the given kind opened inside the host namespace (a socket belongs to the
  // namespace of the thread that made it).
  std::unique_ptr<IcmpEngine> engineInHost(IcmpSocketKind kind) const {
    std::unique_ptr<IcmpEngine> opened;
    std::thread([&] {
      int fd = open(("/var/run/netns/" + ns("h")).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      bool joined = setns(fd, CLONE_NEWNET) == 0;
      close(fd);
      if (!joined) return;
      if (auto e = openIcmpEngine(kind)) opened = std::move(*e);
    }).join();
    return opened;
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
