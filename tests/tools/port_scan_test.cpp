// The port scan worker in network namespaces of the test's own, on the services' real ports:
// TCP listeners, UDP responders that answer or stay silent, ports nftables rejects or drops, and
// the job's read-out (sorted results, counters) after a full scan and after cancellation.
#include "tools/port_scan.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "net/ip_address.h"
#include "support/private_netns.h"
#include "support/udp_peer.h"
#include "support/wait_until.h"

namespace zozuv {
namespace {

// A socket of the given type bound to host:port; a TCP one listens, a UDP one is a peer that
// answers every datagram with "ok" or, when silent, counts it.
class Peer {
 public:
  Peer(int type, const char* host, std::uint16_t port, bool answer = true) {
    if (type == SOCK_DGRAM) {
      udp_ = std::make_unique<UdpPeer>(host, port, answer ? UdpPeer::reply("ok") : UdpPeer::silent());
      ok_ = udp_->error().empty();
      return;
    }
    sockaddr_storage sa;
    socklen_t len = IpAddress::parse(host)->toSockaddr(port, sa);
    fd_ = ::socket(sa.ss_family, type | SOCK_CLOEXEC, 0);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), len) == 0 && ::listen(fd_, 16) == 0;
  }
  ~Peer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  int received() const { return udp_ ? udp_->received() : 0; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::unique_ptr<UdpPeer> udp_;
};

json resultsOf(const ojson& dict) { return json::parse(dict["results"].dump()); }

TEST(PortScan, OpenClosedAndSilentPortsOfBothProtocols) {
  std::string rules =
      "table inet zzscan {\n chain in { type filter hook input priority 0;\n"
      "  udp dport 69 reject with icmpx type port-unreachable\n"
      "  udp dport 514 drop\n  tcp dport 8080 drop\n }\n}\n";
  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    std::string setup = inPrivateNetns(rules, [&] {
      std::vector<std::unique_ptr<Peer>> peers;
      for (std::uint16_t p : {22, 80, 5060, 40022}) peers.push_back(std::make_unique<Peer>(SOCK_STREAM, host, p));
      for (std::uint16_t p : {53, 5060}) peers.push_back(std::make_unique<Peer>(SOCK_DGRAM, host, p, true));
      for (std::uint16_t p : {161, 40161}) peers.push_back(std::make_unique<Peer>(SOCK_DGRAM, host, p, false));
      for (auto& p : peers) ASSERT_TRUE(p->ok());

      JobRegistry jobs;
      std::vector<int> tcp{21, 22, 23, 53, 80, 443, 5060, 8080, 40022};
      std::vector<int> udp{53, 69, 123, 161, 514, 5060, 40161};
      auto job = jobs.newJob("port", static_cast<std::int64_t>(tcp.size() + udp.size()));
      runPortScan(job, host, tcp, udp);

      ojson d = job->Dict();
      EXPECT_EQ(d["status"], "done");
      EXPECT_EQ(d["done"], 16);
      EXPECT_EQ(d["total"], 16);
      // Sorted by port, "tcp" before "udp"; closed and filtered TCP ports (8080 is dropped),
      // closed UDP ports and the silent one without a service name (40161) are not listed.
      EXPECT_EQ(resultsOf(d), json::parse(R"([
        {"port":22,"proto":"tcp","service":"SSH","state":"open"},
        {"port":53,"proto":"udp","service":"DNS","state":"open"},
        {"port":80,"proto":"tcp","service":"HTTP","state":"open"},
        {"port":161,"proto":"udp","service":"SNMP","state":"open|filtered"},
        {"port":514,"proto":"udp","service":"Syslog","state":"open|filtered"},
        {"port":5060,"proto":"tcp","service":"","state":"open"},
        {"port":5060,"proto":"udp","service":"SIP","state":"open"},
        {"port":40022,"proto":"tcp","service":"","state":"open"}])"));
      EXPECT_EQ(json::parse(d["info"].dump()), json::parse(R"({"tcp":9,"udp":7,"udp_closed":2,"udp_silent":3})"));
    });
    EXPECT_EQ(setup, "");
  }
}

// Stopped while probes are out: no UDP probe starts any more and those waiting give up without
// being counted; TCP ports not yet tried still count as done; the job ends "cancelled".
TEST(PortScan, CancellingStopsTheScan) {
  std::string rules =
      "table inet zzscan {\n chain in { type filter hook input priority 0;\n"
      "  tcp dport 20000-29999 drop\n }\n}\n";
  std::string setup = inPrivateNetns(rules, [] {
    std::vector<int> tcp(3000), udp(300);
    std::iota(tcp.begin(), tcp.end(), 20000);
    std::iota(udp.begin(), udp.end(), 30000);
    std::vector<std::unique_ptr<Peer>> silent;
    for (int p : udp) {
      silent.push_back(std::make_unique<Peer>(SOCK_DGRAM, "127.0.0.1", static_cast<std::uint16_t>(p), false));
      ASSERT_TRUE(silent.back()->ok());
    }
    auto received = [&] {
      int n = 0;
      for (auto& s : silent) n += s->received();
      return n;
    };

    JobRegistry jobs;
    auto job = jobs.newJob("port", 3300);
    std::thread worker([&] { runPortScan(job, "127.0.0.1", tcp, udp); });
    ASSERT_TRUE(waitUntil([&] { return received() > 0; }));
    job->stop();
    worker.join();

    ojson d = job->Dict();
    EXPECT_EQ(d["status"], "cancelled");
    EXPECT_GE(d["done"].get<int>(), 3000);  // every TCP port, tried or not
    EXPECT_LT(d["done"].get<int>(), 3300);  // UDP ports never probed are not counted
    EXPECT_EQ(resultsOf(d), json::array());
    EXPECT_EQ(d["info"]["udp_silent"], 0);
    EXPECT_LE(received(), 64);  // the probes out at the stop, each with its first attempt only
  });
  EXPECT_EQ(setup, "");
}

TEST(PortScan, AHostThatIsNoAddressEndsWithEveryPortDone) {
  JobRegistry jobs;
  auto job = jobs.newJob("port", 3);
  runPortScan(job, "not-an-address", {22, 80}, {53});
  ojson d = job->Dict();
  EXPECT_EQ(d["status"], "done");
  EXPECT_EQ(d["done"], 3);
  EXPECT_EQ(resultsOf(d), json::array());
}

}  // namespace
}  // namespace zozuv
