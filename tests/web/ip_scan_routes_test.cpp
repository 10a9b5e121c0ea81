// POST "/api/scan/ip": range errors answered unchanged, and a whole scan over HTTP by the real
// program inside a LAN of network namespaces, its reverse look-ups going to the test's own DNS
// server through a private resolv.conf.
#include <unistd.h>

#include <chrono>
#include <string>

#include "startup/zozuv_process.h"
#include "support/device_answers.h"
#include "support/dns_responder.h"
#include "support/lab_lan.h"
#include "support/paths.h"
#include "web/web_server.h"

namespace zozuv::testing {
namespace {

using namespace std::chrono_literals;

class IpScanRouteTest : public WebFixture {};

TEST_F(IpScanRouteTest, RangeErrorsComeBackUnchanged) {
  start();
  const std::string general = "رنج نامعتبر است. نمونه: 192.168.1.0/24 یا 192.168.1.1-50";
  struct Case {
    const char* body;
    std::string error;
  };
  const Case cases[] = {
      {"", "رنج IP را وارد کنید"},
      {"{}", "رنج IP را وارد کنید"},
      {R"({"range":" "})", "رنج IP را وارد کنید"},
      {R"({"range":192})", "رنج IP را وارد کنید"},  // not a text: the empty range
      {R"({"range":["10.0.0.1"]})", "رنج IP را وارد کنید"},
      {R"({"range":"10.0.0.0/19"})", "رنج خیلی بزرگ است (حداکثر 4096 آدرس)"},
      {R"({"range":"10.0.0.9-10.0.0.1"})", "آدرس پایان باید بعد از آدرس شروع باشد"},
      {R"({"range":"fe80::/64"})", general},
      {R"({"range":"<b>x</b>"})", general},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = postJSON("/api/scan/ip", c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(bodyJson(r), json({{"error", c.error}}));
  }
}

// The program runs in the scanner namespace of a LAN, under a mount namespace of its own where
// /etc/resolv.conf names the test's DNS server on 127.0.0.1 of that namespace.
class IpScanOverHttp : public ::testing::Test, public WebClient {
 protected:
  IpScanOverHttp() : WebClient(8765) {}

  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "the LAN needs root";
    ASSERT_EQ(lan.error(), "");
    ASSERT_TRUE(lan.addHost(2, "00:1a:7d:0a:00:02"));
    ASSERT_TRUE(lan.addHost(5, "00:0b:82:00:00:05"));
    ASSERT_TRUE(inNetns(lan.host(2), [&] {
      rdp = std::make_unique<TcpListener>("0.0.0.0", 3389);
      // A name with markup and a byte that is not UTF-8: data, whatever it looks like.
      mdns = std::make_unique<UdpPeer>("0.0.0.0", 5353, [](const std::string& q) {
        return mdnsPtrAnswer(q, "\x0a<b>pc\xff</b>\x05local");
      });
    }));
    ASSERT_EQ(rdp->error(), "");
    ASSERT_EQ(mdns->error(), "");
    ASSERT_TRUE(lan.enter());
    dns = std::make_unique<DnsResponder>(53);
    dns->ptr("5.70.18.198.in-addr.arpa", "phone5.lab.");
    proc = ZozuvProcess::withLoopbackResolver(ZOZUV_BIN, tmp.path(), 8765);
    ASSERT_TRUE(waitUntil([&] { return get("/api/info").status == 200 || proc->exitCode(); }, 60s));
    ASSERT_FALSE(proc->exitCode()) << proc->err();
  }

  void TearDown() override {
    proc.reset();
    mdns.reset();
    dns.reset();
    lan.leave();
  }

  LabLan lan;
  TempDir tmp{"ipscan-http"};
  std::unique_ptr<TcpListener> rdp;
  std::unique_ptr<UdpPeer> mdns;
  std::unique_ptr<DnsResponder> dns;
  std::unique_ptr<ZozuvProcess> proc;
};

TEST_F(IpScanOverHttp, StartPollAndCancel) {
  // A one-address scan first, read until the vendor list (Debian's, as nothing may be
  // downloaded) has been loaded.
  Reply first = post("/api/scan/ip", R"({"range":"198.18.70.254"})");
  ASSERT_EQ(first.status, 200) << first.body.dump();
  EXPECT_EQ(first.body["total"], 1);
  ASSERT_TRUE(waitUntil([&] {
    json d = get("/api/job?id=" + first.body["id"].get<std::string>()).body;
    return d.value("status", "") == "done" && d.value("vendors", 0) > 1000;
  }, 60s));

  Reply started = post("/api/scan/ip", R"({"range":" 198.18.70.0 / 24 "})");
  ASSERT_EQ(started.status, 200) << started.body.dump();
  ASSERT_TRUE(started.body["id"].is_string());
  EXPECT_EQ(started.body["id"].get<std::string>().size(), 12u);
  EXPECT_EQ(started.body["total"], 254);
  Reply read = pollJob(started.body["id"]);
  json d = read.body;
  EXPECT_EQ(d["kind"], "ip");
  EXPECT_EQ(d["status"], "done");
  EXPECT_EQ(d["done"], 254);
  json results = d["results"];
  for (auto& r : results) r.erase("rtt");
  EXPECT_EQ(results, json::parse(R"([
    {"ip":"198.18.70.2","name":"<b>pc\ufffd</b>","name_src":"mDNS","mac":"00:1A:7D:0A:00:02",
     "vendor":"cyber-blue(HK)Ltd","kind":"pc","info":"پورتهای باز: 3389"},
    {"ip":"198.18.70.5","name":"phone5.lab","name_src":"DNS","mac":"00:0B:82:00:00:05",
     "vendor":"Grandstream Networks, Inc.","kind":"voip"},
    {"ip":"198.18.70.254","name":"","mac":"","kind":"unknown"}
  ])")) << results.dump(1);
  EXPECT_GE(dns->asked("5.70.18.198.in-addr.arpa"), 1);
  // On the wire the markup is escaped and the stray byte replaced, never passed on raw.
  const std::string escaped = "\"name\":\"\\u003cb\\u003epc\xef\xbf\xbd\\u003c/b\\u003e\"";
  EXPECT_NE(read.raw.find(escaped), std::string::npos) << read.raw;
  EXPECT_EQ(read.raw.find('<'), std::string::npos);

  // A scan stopped through the cancel route ends as "cancelled"; the address range is large
  // enough that it is still running when the cancel arrives.
  Reply big = post("/api/scan/ip", R"({"range":"198.18.64.0/20"})");
  ASSERT_EQ(big.status, 200) << big.body.dump();
  EXPECT_EQ(big.body["total"], 4094);
  Reply cancel = post("/api/job/cancel", json{{"id", big.body["id"]}}.dump());
  EXPECT_EQ(cancel.status, 200);
  json c = pollJob(big.body["id"]).body;
  EXPECT_EQ(c["status"], "cancelled");
  EXPECT_EQ(c["done"], 4094);
}

}  // namespace
}  // namespace zozuv::testing
