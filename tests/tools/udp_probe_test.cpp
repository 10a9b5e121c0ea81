// UDP service probes: the request bytes per port, udpCheck against responders of the test's own
// (on loopback and, on the services' real ports, in network namespaces of its own, one with
// Debian's snmpd answering the SNMP request) and the reading of refusals.
#include "tools/udp_probe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "net/ip_address.h"
#include "net/udp.h"
#include "support/private_netns.h"
#include "support/temp_dir.h"
#include "support/udp_peer.h"
#include "support/wait_until.h"

extern char** environ;

namespace zozuv {
namespace {

using namespace std::chrono_literals;

std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02X}", c);
  return out;
}

// A peer on host:port (0: the system's choice) that keeps every datagram it gets and answers
// each with `reply` (nothing when `answer` is false; an empty datagram when reply is empty).
class Responder : public UdpPeer {
 public:
  Responder(const char* host, std::uint16_t port, bool answer, std::string reply = "ok")
      : UdpPeer(host, port, answer ? UdpPeer::reply(std::move(reply)) : silent()) {}
};

TEST(UdpProbe, RequestBytesPerPort) {
  struct Case {
    int port;
    std::string hexBytes;
  };
  const Case cases[] = {
      {53, "13370100000100000000000000000200" "01"},
      {5353, "13370100000100000000000000000200" "01"},
      {69, "0001" + hex("rud-probe") + "00" + hex("octet") + "00"},
      {123, "1B" + std::string(94, '0')},
      {137, "80F00010000100000000000020" + hex("CK" + std::string(30, 'A')) + "0000210001"},
      {161, "30260201010406" + hex("public") +
                "A11902041337000102010002010030" "0B300906052B0601020105" "00"},
      {502, "133700000006010300000001"},
      {623, "0600FF07000000000000000000092018C88100388E04B5"},
      {1194, "3801000000000000000000000000"},
      {5678, "01000000"},
      {10001, "01000000"},
      {9600, "80000200000000630" "0EF050100"},
      {11211, "0001000000010000" + hex("stats\r\n")},
      {44818, "6300" + std::string(44, '0')},
      {47808, "810B000C0120FFFF00FF1008"},
      {7, "0D0A"},
      {40000, "0D0A"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(udpProbe(c.port, "10.1.2.3")), c.hexBytes) << c.port;

  std::string stun = udpProbe(3478, "h");
  ASSERT_EQ(stun.size(), 20u);
  EXPECT_EQ(hex(stun.substr(0, 8)), "000100002112A442");
  for (char ch : stun.substr(8)) EXPECT_TRUE(ch >= 0x21 && ch <= 0x7E) << "transaction id not printable";

  EXPECT_EQ(udpProbe(1900, "[fe80::1]"),
            "M-SEARCH * HTTP/1.1\r\nHOST: [fe80::1]:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n");
  EXPECT_EQ(udpProbe(5060, "192.168.1.20"),
            "OPTIONS sip:192.168.1.20 SIP/2.0\r\n"
            "Via: SIP/2.0/UDP 0.0.0.0:5060;branch=z9hG4bKtav\r\n"
            "From: <sip:rud@rud>;tag=1\r\n"
            "To: <sip:192.168.1.20>\r\n"
            "Call-ID: zozuv\r\n"
            "CSeq: 1 OPTIONS\r\n"
            "Max-Forwards: 70\r\n"
            "Content-Length: 0\r\n\r\n");
}

// An answer is 1, a refusal (ICMP port unreachable from the kernel) 0, silence -1 after two
// attempts; an empty datagram is no answer.
TEST(UdpCheck, AnswerRefusalAndSilenceOnBothFamilies) {
  CancelSignal never;
  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    Responder answering(host, 0, true), silent(host, 0, false), empty(host, 0, true, "");
    std::uint16_t closed;
    {
      Responder gone(host, 0, false);
      closed = gone.port();
    }
    ASSERT_TRUE(answering.port() != 0 && silent.port() != 0 && empty.port() != 0);
    EXPECT_EQ(udpCheck(host, answering.port(), 10s, never), 1);
    EXPECT_EQ(answering.got(), std::vector<std::string>{"\r\n"});
    EXPECT_EQ(udpCheck(host, closed, 10s, never), 0);
    EXPECT_EQ(udpCheck(host, silent.port(), 200ms, never), -1);
    EXPECT_EQ(silent.got().size(), 2u);
    EXPECT_EQ(udpCheck(host, empty.port(), 200ms, never), -1);
    EXPECT_EQ(empty.got().size(), 2u);
  }
  // Only address literals and real ports are asked.
  EXPECT_EQ(udpCheck("localhost", 53, 200ms, never), -1);
  EXPECT_EQ(udpCheck("127.0.0.1", 0, 200ms, never), -1);
  EXPECT_EQ(udpCheck("127.0.0.1", 65536, 200ms, never), -1);
}

TEST(UdpCheck, TheSignalEndsTheWaitAndTheAttempts) {
  Responder silent("127.0.0.1", 0, false);
  CancelSignal raised;
  raised.raise();
  EXPECT_EQ(udpCheck("127.0.0.1", silent.port(), 60s, raised), -1);
  EXPECT_TRUE(silent.got().empty());  // nothing sent

  CancelSignal later;
  std::thread canceller([&] {
    waitUntil([&] { return silent.got().size() == 1; });
    later.raise();
  });
  EXPECT_EQ(udpCheck("127.0.0.1", silent.port(), 60s, later), -1);
  canceller.join();
  EXPECT_EQ(silent.got().size(), 1u);  // no second attempt
}

// On the services' own ports (a namespace of the test's own, so any port is free), the request
// that arrives is udpProbe's for that port, with an IPv6 host in brackets; firewall verdicts read
// as the scan counts them.
TEST(UdpCheck, RealPortsAndFirewallVerdictsInANamespace) {
  std::string rules =
      "table inet zzudp {\n chain in { type filter hook input priority 0;\n"
      "  udp dport 7101 reject with icmpx type port-unreachable\n"
      "  udp dport 7102 drop\n"
      "  udp dport 7103 reject with icmpx type admin-prohibited\n }\n}\n";
  std::string setup = inPrivateNetns(rules, [] {
    CancelSignal never;
    for (const char* host : {"127.0.0.1", "::1"}) {
      SCOPED_TRACE(host);
      std::string named = IpAddress::parse(host)->isV6() ? fmt::format("[{}]", host) : host;
      for (std::uint16_t port : {53, 137, 161, 1900, 5060, 47808, 40000}) {
        Responder service(host, port, true);
        ASSERT_EQ(service.port(), port);
        EXPECT_EQ(udpCheck(host, port, 10s, never), 1) << port;
        EXPECT_EQ(service.got(), std::vector<std::string>{udpProbe(port, named)}) << port;
      }
      EXPECT_EQ(udpCheck(host, 7101, 10s, never), 0);
      EXPECT_EQ(udpCheck(host, 7102, 200ms, never), -1);
      EXPECT_EQ(udpCheck(host, 7103, 200ms, never), -1);  // an error, but no refusal
    }
  });
  EXPECT_EQ(setup, "");
}

// Debian's snmpd, in a namespace of the test's own on the real port 161, answers the port
// scan's GetNext request with the first object under 1.3.6.1.2.1: sysDescr.0.
TEST(UdpCheck, ARealSnmpAgentAnswersTheSnmpRequest) {
  TempDir dir("snmpd");
  spit(dir.path() / "snmpd.conf",
       "agentAddress udp:127.0.0.1:161\nrocommunity public 127.0.0.1\nsysDescr zozuv lab agent\n");
  std::string setup = inPrivateNetns("", [&] {
    std::string conf = dir / "snmpd.conf", pidFile = dir / "snmpd.pid", state = "SNMP_PERSISTENT_DIR=" + dir.str();
    std::vector<std::string> args{"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c", conf, "-p", pidFile, "-m", "", "-M",
                                  "/dev/null"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> env{state.data()};
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_EQ(rc, 0) << "snmpd cannot start: install snmpd";

    CancelSignal never;
    // The agent needs a moment to bind; ask until it answers.
    std::string reply;
    waitUntil([&] {
      auto r = udpAsk(*IpAddress::parse("127.0.0.1"), 161, udpProbe(161, "127.0.0.1"), 200ms);
      if (r && r->kind == UdpAnswer::Kind::reply) reply = r->bytes;
      return !reply.empty();
    });
    EXPECT_EQ(udpCheck("127.0.0.1", 161, 2s, never), 1);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);

    // A GetResponse (A2) for request id 13 37 00 01, error status 0, with the agent's sysDescr.
    ASSERT_FALSE(reply.empty());
    EXPECT_NE(hex(reply).find("A2"), std::string::npos);
    EXPECT_NE(hex(reply).find("020413370001020100"), std::string::npos) << hex(reply);
    EXPECT_NE(reply.find("zozuv lab agent"), std::string::npos) << hex(reply);
  });
  EXPECT_EQ(setup, "");
}

TEST(UdpRefused, TheWordsOfARefusal) {
  struct Case {
    const char* text;
    bool refused;
  };
  const Case cases[] = {
      {"udp receive 10.0.0.9: Connection refused", true},
      {"udp receive 10.0.0.9: Connection reset by peer", true},
      {"wsarecv: An existing connection was forcibly closed by the remote host.", true},
      {"read udp: WSAECONNRESET (10054)", true},
      {"CONNECTION REFUSED", true},
      {"read udp: i/o timeout", false},
      {"read: connection reset, timeout", false},  // a time-out is never a refusal
      {"udp receive 10.0.0.9: Connection timed out", false},
      {"udp receive 10.0.0.9: No route to host", false},
      {"udp receive 10.0.0.9: Permission denied", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(udpRefused(Error{c.text}), c.refused) << c.text;
}

}  // namespace
}  // namespace zozuv
