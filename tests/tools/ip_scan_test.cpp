// The IP scan on a LAN of network namespaces: a Windows-like PC answering NetBIOS, a router
// with Debian's snmpd, a printer answering mDNS, a phone answering SIP with a name in the test's
// DNS server, a bare host with a random MAC, a host that drops ping but serves TCP 80, a silent
// host and an empty address. The scan, its identification, the neighbour table's MACs, the
// sorted read-out and cancellation are checked end to end. Needs root.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jobs/job.h"
#include "net/resolver.h"
#include "support/device_answers.h"
#include "support/dns_responder.h"
#include "support/lab_lan.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tools/device_probe.h"
#include "tools/ip_range.h"
#include "tools/ip_scan.h"
#include "tools/snmp.h"
#include "tools/vendor_table.h"

namespace zozuv {
namespace {

using namespace std::chrono_literals;

const std::string kRandomMac = "MAC محلی/تصادفی: کارت شبکه مجازی (VM، داکر، VPN) یا گوشی با MAC تصادفی";

class IpScanLan : public ::testing::Test {
 protected:
  static inline LabLan* lan = nullptr;
  static inline DnsResponder* dns = nullptr;
  static inline TempDir* tmp = nullptr;
  static inline std::vector<std::unique_ptr<UdpPeer>>* udp = nullptr;
  static inline std::vector<std::unique_ptr<TcpListener>>* tcp = nullptr;
  static inline std::string setupError;

  static void SetUpTestSuite() {
    setupError = build();
  }

  static std::string build() {
    if (::geteuid() != 0) return "the LAN needs root";
    std::ifstream list("/usr/share/ieee-data/oui.txt");
    if (!list || ouiDB().parse(list) == 0) return "Debian's ieee-data is missing (scripts/deps.sh installs it)";
    lan = new LabLan();
    tmp = new TempDir("ipscan");
    udp = new std::vector<std::unique_ptr<UdpPeer>>;
    tcp = new std::vector<std::unique_ptr<TcpListener>>;
    auto rules = [](const char* chain) {
      return fmt::format("table inet zz {{\n chain in {{\n  type filter hook input priority 0;\n  {}\n }}\n}}", chain);
    };
    const std::string dropPing = rules("icmp type echo-request drop");
    const std::string dropAll = rules("policy drop;");
    const std::string dropAllButPing = rules("policy drop;\n  icmp type echo-request accept");
    if (!lan->error().empty() || !lan->addHost(2, "00:1a:7d:0a:00:02") || !lan->addHost(3, "4c:5e:0c:00:00:03") ||
        !lan->addHost(4, "00:26:ab:00:00:04") || !lan->addHost(5, "00:0b:82:00:00:05") ||
        !lan->addHost(6, "28:57:be:00:00:06", dropPing) || !lan->addHost(7, "28:57:be:00:00:07", dropAll) ||
        !lan->addHost(10, "02:00:00:00:00:0a") || !lan->addHost(11, "00:e0:4c:00:00:0b", dropAllButPing)) {
      return lan->error();
    }
    auto service = [&](int octet, const std::function<void()>& make) { return inNetns(lan->host(octet), make); };
    bool made = service(2, [&] {
      udp->push_back(std::make_unique<UdpPeer>("0.0.0.0", 137, [](const std::string& q) {
        return netbiosAnswer(q, "PC01", "OFFICE", std::string("\x02\x11\x22\x33\x44\x55", 6));
      }));
      tcp->push_back(std::make_unique<TcpListener>("0.0.0.0", 3389));
    });
    made = made && service(4, [&] {
      udp->push_back(std::make_unique<UdpPeer>("0.0.0.0", 5353, [](const std::string& q) {
        return mdnsPtrAnswer(q, "\x0e" "office-printer\x05" "local");
      }));
      tcp->push_back(std::make_unique<TcpListener>("0.0.0.0", 9100));
    });
    made = made && service(5, [&] {
      udp->push_back(std::make_unique<UdpPeer>("0.0.0.0", 5060, [](const std::string& q) -> std::optional<std::string> {
        if (q.rfind("OPTIONS sip:", 0) != 0) return std::nullopt;
        return std::string("SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n");
      }));
    });
    made = made && service(6, [&] { tcp->push_back(std::make_unique<TcpListener>("0.0.0.0", 80)); });
    made = made && service(11, [&] {
      // Behind the firewall that lets only ping through: never reached.
      udp->push_back(std::make_unique<UdpPeer>("0.0.0.0", 5060, [](const std::string&) { return "SIP/2.0 200 OK"; }));
    });
    if (!made) return "cannot enter a host namespace";
    for (const auto& s : *udp) {
      if (!s->error().empty()) return s->error();
    }
    for (const auto& l : *tcp) {
      if (!l->error().empty()) return l->error();
    }

    // Debian's snmpd on the router, with numeric OIDs only.
    std::string conf = (tmp->path() / "snmpd.conf").string();
    spit(conf,
         "agentAddress udp:161\n"
         "rocommunity public 198.18.70.0/24\n"
         "sysName core-sw1\n"
         "sysDescr RouterOS CCR1036-8G-2S+ \xff\n"
         "sysLocation lab\n");
    std::filesystem::create_directories(tmp->path() / "snmp");
    pid_t snmpd = lan->start(lan->host(3),
                             {"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c", conf, "-p", (tmp->path() / "snmpd.pid").string(),
                              "-m", "", "-M", "/dev/null"},
                             {"SNMP_PERSISTENT_DIR=" + (tmp->path() / "snmp").string()},
                             (tmp->path() / "snmpd.log").string());
    if (snmpd == 0) return "cannot start snmpd (scripts/deps.sh installs it)";

    if (!lan->enter()) return lan->error();
    // The test's own DNS server, inside the scanner namespace: the phone has a name, nobody else.
    dns = new DnsResponder();
    dns->ptr("5.70.18.198.in-addr.arpa", "phone5.lab.");
    dns->ptr("11.70.18.198.in-addr.arpa", "slow.lab.");
    dns->delay("11.70.18.198.in-addr.arpa", DnsResponder::kPTR, 4s);

    // Ready when the agent answers.
    auto router = *IpAddress::parse(LabLan::address(3));
    if (!waitUntil([&] { return !snmpSys(router).name.empty(); }, 30s)) {
      return "snmpd does not answer: " + slurp(tmp->path() / "snmpd.log");
    }
    return "";
  }

  static void TearDownTestSuite() {
    delete dns;
    if (lan) lan->leave();
    delete udp;
    delete tcp;
    delete lan;
    delete tmp;
  }

  void SetUp() override { ASSERT_EQ(setupError, ""); }

  Resolver resolver() const { return Resolver({.servers = dns->server()}); }

  static std::vector<std::uint32_t> range(const char* text) {
    auto r = parseIPRange(text);
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::vector<std::uint32_t>{};
  }
};

TEST_F(IpScanLan, FindsIdentifiesAndSortsTheHostsThatAnswerPing) {
  auto addrs = range("198.18.70.0/24");
  auto job = newJob("ip", static_cast<std::int64_t>(addrs.size()));
  Resolver res = resolver();
  runIPScan(job, addrs, 1000, res);

  ojson d = job->Dict();
  EXPECT_EQ(d["status"], "done");
  EXPECT_EQ(d["total"], 254);
  EXPECT_EQ(d["done"], 254);
  EXPECT_EQ(d["vendors"], ouiDB().count());

  // Round-trip times are checked apart; the rest of each result is compared whole.
  ojson results = d["results"];
  for (auto& r : results) {
    ASSERT_TRUE(r["rtt"].is_number()) << r.dump();
    EXPECT_GE(r["rtt"].get<double>(), 0);
    r.erase("rtt");
  }
  ojson want = ojson::parse(R"([
    {"ip":"198.18.70.2","name":"PC01","name_src":"NetBIOS","mac":"00:1A:7D:0A:00:02","vendor":"cyber-blue(HK)Ltd",
     "kind":"pc","info":"گروه کاری: OFFICE — پورتهای باز: 3389"},
    {"ip":"198.18.70.3","name":"core-sw1","name_src":"SNMP","mac":"4C:5E:0C:00:00:03","vendor":"Routerboard.com",
     "kind":"network","info":"RouterOS CCR1036-8G-2S+"},
    {"ip":"198.18.70.4","name":"office-printer","name_src":"mDNS","mac":"00:26:AB:00:00:04",
     "vendor":"Seiko Epson Corporation","kind":"printer","info":"پورتهای باز: 9100"},
    {"ip":"198.18.70.5","name":"phone5.lab","name_src":"DNS","mac":"00:0B:82:00:00:05",
     "vendor":"Grandstream Networks, Inc.","kind":"voip","info":"پورتهای باز: SIP"},
    {"ip":"198.18.70.10","name":"","mac":"02:00:00:00:00:0A","kind":"virtual","info":")" + kRandomMac + R"("},
    {"ip":"198.18.70.11","name":"","mac":"00:E0:4C:00:00:0B","vendor":"REALTEK SEMICONDUCTOR CORP.","kind":"pc"},
    {"ip":"198.18.70.254","name":"","mac":"","kind":"unknown"}
  ])");
  EXPECT_EQ(results, want) << results.dump(1);

  // The job keeps its own list in completion order, with the raw answers.
  std::lock_guard lock(job->mu);
  ASSERT_EQ(job->ips.size(), 7u);
  for (const ipResult& r : job->ips) {
    if (r.IP != "198.18.70.2") continue;
    EXPECT_EQ(r.dev.nbMAC, "02:11:22:33:44:55");  // NetBIOS's MAC, replaced by the neighbour table's
    EXPECT_EQ(r.dev.nbGroup, "OFFICE");
  }
}

TEST_F(IpScanLan, EveryQuestionEndsAtItsTimeLimitWhenNothingAnswers) {
  // Host 11 answers ping and nothing else; its DNS answer comes after the look-up's limit.
  CancelSignal signal;
  devInfo dev = probeDevice(LabLan::address(11), signal, resolver());
  EXPECT_EQ(dev.nbName, "");
  EXPECT_EQ(dev.nbMAC, "");
  EXPECT_EQ(dev.snmpName, "");
  EXPECT_EQ(dev.mdns, "");
  EXPECT_EQ(dev.dns, "");
  EXPECT_FALSE(dev.sip);
  EXPECT_EQ(dev.ports, (std::map<int, bool>{{80, false}, {554, false}, {3389, false}, {5060, false}, {8291, false},
                                            {9100, false}}));
  EXPECT_GE(dns->asked("11.70.18.198.in-addr.arpa"), 1);
}

TEST_F(IpScanLan, ARaisedSignalStopsOnlyTheSipTest) {
  CancelSignal signal;
  signal.raise();
  devInfo dev = probeDevice(LabLan::address(5), signal, resolver());
  EXPECT_FALSE(dev.sip);
  EXPECT_EQ(dev.dns, "phone5.lab");  // the other questions are still asked

  CancelSignal quiet;
  EXPECT_TRUE(probeDevice(LabLan::address(5), quiet, resolver()).sip);
}

TEST_F(IpScanLan, CancellingKeepsWhatWasFoundAndSkipsTheRest) {
  // The silent addresses of the first 64 keep their pings waiting long after the hosts at the
  // front have answered, so the scan is stopped while the last address is still far ahead.
  auto addrs = range("198.18.70.2-198.18.70.254");
  auto job = newJob("ip", static_cast<std::int64_t>(addrs.size()));
  Resolver res = resolver();
  std::thread worker([&] { runIPScan(job, addrs, 5000, res); });
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(job->mu);
    return !job->ips.empty();
  }, 60s));
  job->stop();
  worker.join();

  ojson d = job->Dict();
  EXPECT_EQ(d["status"], "cancelled");
  EXPECT_EQ(d["done"], d["total"]);  // skipped addresses are counted too
  ASSERT_FALSE(d["results"].empty());
  for (const auto& r : d["results"]) {
    EXPECT_NE(r["ip"], "198.18.70.254") << "pinged after the cancel";
    // The neighbour table was still read and the results classified again.
    if (r["ip"] == "198.18.70.2") EXPECT_EQ(r["mac"], "00:1A:7D:0A:00:02");
  }
}

}  // namespace
}  // namespace zozuv
