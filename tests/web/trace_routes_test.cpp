// POST "/api/trace": the hop limit as the page sends it, every message passed through
// unchanged, and whole traces polled as the page polls them: in this process inside a namespace
// of its own (loopback answers at the first hop, and a name look-up can reach no resolver), and
// through the real program inside the host namespace of a router chain, its reverse look-ups
// going to the test's own DNS server through a private resolv.conf.
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "startup/zozuv_process.h"
#include "support/dns_responder.h"
#include "support/paths.h"
#include "support/private_netns.h"
#include "support/router_chain.h"
#include "web/web_server.h"

namespace zozuv::testing {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> memberNames(const ojson& o) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : o.items()) keys.push_back(k);
  return keys;
}

const std::vector<std::string> kHopMembers = {"hop",   "ip",    "name", "sent", "recv",    "last",
                                              "best",  "worst", "avg",  "hist", "reached", "note"};

class TraceRoutesTest : public WebFixture {
 protected:
  Reply startTrace(const json& body) { return post("/api/trace", body); }

  void cancel(const std::string& id) {
    Reply c = post("/api/job/cancel", json{{"id", id}});
    EXPECT_EQ(c.status, 200);
    Reply d = pollJob(id, {}, 1s);
    EXPECT_EQ(d.body["status"], "cancelled");
  }

  // Runs the test body in a namespace of its own, the server included.
  void isolated(const std::function<void()>& body) {
    std::string setup = inPrivateNetns("", [&] {
      start();
      body();
    });
    EXPECT_EQ(setup, "");
  }
};

// The hop limit is read loosely and held within 1 to 64; the reply and the job's first read-out
// both give it as the total.
TEST_F(TraceRoutesTest, TheHopLimitAsThePageSendsIt) {
  isolated([&] {
    struct Case {
      const char* what;
      json body;
      int total;
    };
    const Case cases[] = {
        {"absent", {{"host", "127.0.0.1"}}, 30},
        {"a number", {{"host", "127.0.0.1"}, {"max_hops", 12}}, 12},
        {"a number as text", {{"host", "127.0.0.1"}, {"max_hops", " 7 "}}, 7},
        {"a fraction, truncated", {{"host", "127.0.0.1"}, {"max_hops", 2.9}}, 2},
        {"zero", {{"host", "127.0.0.1"}, {"max_hops", 0}}, 1},
        {"negative", {{"host", "127.0.0.1"}, {"max_hops", -3}}, 1},
        {"too many", {{"host", "127.0.0.1"}, {"max_hops", 100}}, 64},
        {"not a number", {{"host", "127.0.0.1"}, {"max_hops", "many"}}, 30},
        {"NaN as text", {{"host", "127.0.0.1"}, {"max_hops", "nan"}}, 30},
        {"endless as text", {{"host", "127.0.0.1"}, {"max_hops", "inf"}}, 64},
        {"a boolean", {{"host", "127.0.0.1"}, {"max_hops", true}}, 30},
        {"null", {{"host", "127.0.0.1"}, {"max_hops", nullptr}}, 30},
    };
    std::string previous;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      Reply r = startTrace(c.body);
      ASSERT_EQ(r.status, 200) << r.raw;
      ASSERT_TRUE(r.body["id"].is_string());
      EXPECT_EQ(r.body, json({{"id", r.body["id"]}, {"total", c.total}}));
      EXPECT_EQ(r.body["id"].get<std::string>().size(), 12u);
      // A newer trace replaces the one before.
      if (!previous.empty()) {
        Reply old = pollJob(previous, {}, 1s);
        EXPECT_EQ(old.body["status"], "cancelled");
      }
      previous = r.body["id"];
    }
    cancel(previous);
  });
}

// Messages of the host check and of the look-up come back unchanged, and no job starts: the
// trace that is running goes on.
TEST_F(TraceRoutesTest, ErrorsComeBackUnchangedAndStartNoJob) {
  isolated([&] {
    Reply running = startTrace({{"host", "127.0.0.1"}});
    ASSERT_EQ(running.status, 200) << running.raw;
    struct Case {
      json body;
      std::string error;
    };
    const Case cases[] = {
        {json::object(), "آدرس نامعتبر است: «»"},
        {{{"host", ""}}, "آدرس نامعتبر است: «»"},
        {{{"host", 127}}, "آدرس نامعتبر است: «»"},  // not a text: empty
        {{{"host", "bad host!"}}, "آدرس نامعتبر است: «bad host!»"},
        {{{"host", "[::1"}}, "آدرس نامعتبر است: «[::1»"},
        {{{"host", "no-such-host.invalid"}, {"max_hops", 5}}, "نام «no-such-host.invalid» پیدا نشد"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.body.dump());
      Reply r = startTrace(c.body);
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(r.body, json({{"error", c.error}}));
    }
    EXPECT_EQ(get("/api/job?id=" + running.body["id"].get<std::string>()).body["status"], "running");
    cancel(running.body["id"]);
  });
}

// Loopback answers at the first hop, over IPv4 and IPv6: after the first round a single hop,
// reached, and later rounds probe only that hop.
TEST_F(TraceRoutesTest, ALocalHostIsASingleHop) {
  isolated([&] {
    struct Case {
      const char* typed;
      const char* ip;
    };
    for (const Case& c : {Case{"http://127.0.0.1/path", "127.0.0.1"}, Case{"http://[::1]/path", "::1"}}) {
      SCOPED_TRACE(c.typed);
      Reply started = startTrace({{"host", c.typed}, {"max_hops", 20}});
      ASSERT_EQ(started.status, 200) << started.raw;
      EXPECT_EQ(started.body["total"], 20);
      std::string id = started.body["id"];
      Reply r = pollJob(id, [](const json& d) { return d["target"]["rounds"] >= 2; }, 1s);
      json d = r.body;
      EXPECT_EQ(d["kind"], "trace");
      EXPECT_EQ(d["status"], "running");
      EXPECT_EQ(d["error"], "");
      EXPECT_EQ(d["total"], 1);
      EXPECT_EQ(d["done"], 1);
      EXPECT_EQ(d["target"]["host"], c.ip);
      EXPECT_EQ(d["target"]["ip"], c.ip);
      EXPECT_EQ(d["target"]["interval"], 3);
      ASSERT_EQ(d["results"].size(), 1u);
      json hop = d["results"][0];
      EXPECT_EQ(hop["hop"], 1);
      EXPECT_EQ(hop["ip"], c.ip);
      EXPECT_EQ(hop["reached"], true);
      EXPECT_EQ(hop["note"], "");
      EXPECT_EQ(hop["sent"], d["target"]["rounds"]);
      EXPECT_EQ(hop["recv"], hop["sent"]);
      EXPECT_EQ(hop["hist"].size(), hop["sent"].get<std::size_t>());
      EXPECT_EQ(memberNames(ojson::parse(r.raw)["results"][0]), kHopMembers);
      cancel(id);
    }
  });
}

// The real program in the host namespace of a router chain, under a mount namespace of its
// own where /etc/resolv.conf names the test's DNS server on 127.0.0.1 of that namespace.
class TraceOverHttp : public ::testing::Test, public WebClient {
 protected:
  TraceOverHttp() : WebClient(8765) {}

  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "the router chain needs root";
    ASSERT_EQ(chain.error(), "");
    ASSERT_TRUE(chain.enter());
    dns = std::make_unique<DnsResponder>(53);
    dns->a("target.lab", RouterChain::kTarget);
    dns->ptr("2.71.18.198.in-addr.arpa", "r1.lab.");
    dns->ptr("2.72.18.198.in-addr.arpa", "r2.lab.");
    dns->ptr("2.73.18.198.in-addr.arpa", "target.lab.");
    proc = ZozuvProcess::withLoopbackResolver(ZOZUV_BIN, tmp.path(), 8765);
    ASSERT_TRUE(waitUntil([&] { return get("/api/info").status == 200 || proc->exitCode(); }, 60s));
    ASSERT_FALSE(proc->exitCode()) << proc->err();
  }

  void TearDown() override {
    proc.reset();
    dns.reset();
    chain.leave();
  }

  RouterChain chain{"zzth"};
  TempDir tmp{"trace-http"};
  std::unique_ptr<DnsResponder> dns;
  std::unique_ptr<ZozuvProcess> proc;
};

TEST_F(TraceOverHttp, TraceReplaceAndStop) {
  // A name, resolved by the test's server; the hop limit left to its default.
  Reply started = post("/api/trace", json{{"host", " target.lab "}});
  ASSERT_EQ(started.status, 200) << started.raw;
  EXPECT_EQ(started.body["total"], 30);
  std::string first = started.body["id"];

  Reply read = pollJob(first, [](const json& d) {
    const json& r = d["results"];
    return d["target"]["rounds"] >= 2 && r.size() == 3 && r[0]["name"] != "" && r[1]["name"] != "" &&
           r[2]["name"] != "";
  }, 1s);
  json d = read.body;
  EXPECT_EQ(d["kind"], "trace");
  EXPECT_EQ(d["status"], "running");
  EXPECT_EQ(d["total"], 3);
  EXPECT_EQ(d["done"], 3);
  EXPECT_EQ(d["target"], json({{"host", "target.lab"}, {"ip", RouterChain::kTarget}, {"interval", 3},
                               {"rounds", d["target"]["rounds"]}}));
  struct Want {
    const char* ip;
    const char* name;
    bool reached;
  };
  const Want want[] = {{RouterChain::kR1, "r1.lab", false},
                       {RouterChain::kR2, "r2.lab", false},
                       {RouterChain::kTarget, "target.lab", true}};
  ojson ordered = ojson::parse(read.raw);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("hop " + std::to_string(i + 1));
    const json& h = d["results"][i];
    EXPECT_EQ(memberNames(ordered["results"][i]), kHopMembers);
    EXPECT_EQ(h["hop"], i + 1);
    EXPECT_EQ(h["ip"], want[i].ip);
    EXPECT_EQ(h["name"], want[i].name);
    EXPECT_EQ(h["reached"], want[i].reached);
    EXPECT_EQ(h["note"], "");
    EXPECT_EQ(h["sent"], d["target"]["rounds"]);
    EXPECT_EQ(h["hist"].size(), h["sent"].get<std::size_t>());
    EXPECT_TRUE(h["last"].is_number() && h["best"].is_number() && h["worst"].is_number() && h["avg"].is_number());
  }
  EXPECT_GE(dns->asked("target.lab"), 1);

  // A newer trace stops this one; r2 has no way on to 198.18.79.0/24, so the list ends there.
  Reply second = post("/api/trace", json{{"host", RouterChain::kUnreachable}, {"max_hops", "8"}});
  ASSERT_EQ(second.status, 200) << second.raw;
  EXPECT_EQ(second.body["total"], 8);
  EXPECT_EQ(pollJob(first, {}, 1s).body["status"], "cancelled");
  std::string id = second.body["id"];
  Reply cut = pollJob(id, [](const json& d) {
    return d["results"].size() == 2 && d["results"][1]["note"] == "unreachable" && d["results"][1]["name"] != "";
  }, 1s);
  EXPECT_EQ(cut.body["total"], 2);
  EXPECT_EQ(cut.body["results"][0]["ip"], RouterChain::kR1);
  EXPECT_EQ(cut.body["results"][0]["note"], "");
  EXPECT_EQ(cut.body["results"][1]["ip"], RouterChain::kR2);
  EXPECT_EQ(cut.body["results"][1]["name"], "r2.lab");

  // A name the DNS server does not know starts nothing.
  Reply unknown = post("/api/trace", json{{"host", "nosuch.lab"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, json({{"error", "نام «nosuch.lab» پیدا نشد"}}));
  EXPECT_EQ(get("/api/job?id=" + id).body["status"], "running");

  // The stop button.
  EXPECT_EQ(post("/api/job/cancel", json{{"id", id}}).status, 200);
  EXPECT_EQ(pollJob(id, {}, 1s).body["status"], "cancelled");
}

}  // namespace
}  // namespace zozuv::testing
