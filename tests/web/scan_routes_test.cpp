// The port scan's start route over HTTP: the job it starts and what polling it shows, the
// protocol choice, every message passed through unchanged, and name resolution. Each test runs
// in a network namespace of its own, so the scans meet only the test's listeners and a name
// look-up can reach no resolver.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include <fmt/format.h>

#include "support/private_netns.h"
#include "web/web_server.h"

namespace zozuv::testing {
namespace {

class ScanRoutesTest : public WebFixture {
 protected:
  Reply startScan(const json& body) { return post("/api/scan/port", body); }

  // Runs the test body in a namespace of its own, the server included.
  void isolated(const std::string& nftRules, const std::function<void()>& body) {
    std::string setup = inPrivateNetns(nftRules, [&] {
      start();
      body();
    });
    EXPECT_EQ(setup, "");
  }
};

// A TCP socket listening on 127.0.0.1 and a port of the system's choosing.
struct Listening {
  Listening() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(fd, 16);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listening() { ::close(fd); }
  int fd = -1;
  int port = 0;
};

TEST_F(ScanRoutesTest, AScanStartsAtOnceAndThePageWatchesItEnd) {
  isolated("", [&] {
    Listening open;
    int closed = open.port == 65535 ? open.port - 1 : open.port + 1;
    for (const char* host : {"127.0.0.1", "localhost"}) {  // a name is resolved first
      SCOPED_TRACE(host);
      Reply r = startScan({{"host", host}, {"ports", fmt::format("{},{}", closed, open.port)}, {"proto", "tcp"}});
      ASSERT_EQ(r.status, 200) << r.body;
      ASSERT_TRUE(r.body["id"].is_string());
      EXPECT_EQ(r.body, json({{"id", r.body["id"]}, {"total", 2}}));
      EXPECT_EQ(r.body["id"].get<std::string>().size(), 12u);

      json d = pollJob(r.body["id"]).body;
      EXPECT_EQ(d["status"], "done");
      EXPECT_EQ(d["kind"], "port");
      EXPECT_EQ(d["done"], 2);
      EXPECT_EQ(d["results"], json::parse(fmt::format(R"([{{"port":{},"proto":"tcp","service":"","state":"open"}}])",
                                                      open.port)));
      EXPECT_EQ(d["info"], json::parse(R"({"tcp":2,"udp":0,"udp_closed":0,"udp_silent":0})"));
    }
    // UDP on a loopback with nobody listening: every port refused, nothing listed.
    Reply u = startScan({{"host", "127.0.0.1"}, {"ports", "53,161,40000"}, {"proto", "udp"}});
    ASSERT_EQ(u.status, 200) << u.body;
    json d = pollJob(u.body["id"]).body;
    EXPECT_EQ(d["status"], "done");
    EXPECT_EQ(d["results"], json::array());
    EXPECT_EQ(d["info"], json::parse(R"({"tcp":0,"udp":3,"udp_closed":3,"udp_silent":0})"));
  });
}

// "proto" chooses the lists, compared as sent: only "udp" and "both" bring UDP in.
TEST_F(ScanRoutesTest, TheProtocolChoice) {
  isolated("", [&] {
    struct Case {
      std::optional<std::string> proto;  // none: not sent
      int tcp, udp;
    };
    const Case cases[] = {
        {"tcp", 57, 0}, {"udp", 0, 32}, {"both", 57, 32}, {"", 57, 0},
        {"UDP", 57, 0}, {" both", 57, 0}, {std::nullopt, 57, 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.proto.value_or("(none)"));
      json body{{"host", "127.0.0.1"}, {"ports", "common"}};
      if (c.proto) body["proto"] = *c.proto;
      Reply r = startScan(body);
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(r.body["total"], c.tcp + c.udp);
      json d = pollJob(r.body["id"]).body;
      EXPECT_EQ(d["info"]["tcp"], c.tcp);
      EXPECT_EQ(d["info"]["udp"], c.udp);
    }
  });
}

// The messages of the host check, the list reader and the look-up reach the page unchanged, and
// no job starts: a scan that is running goes on.
TEST_F(ScanRoutesTest, ErrorsComeBackUnchangedAndStartNoJob) {
  isolated("table inet zz {\n chain in { type filter hook input priority 0;\n  tcp dport 20000-29999 drop\n }\n}\n",
           [&] {
             Reply running = startScan({{"host", "127.0.0.1"}, {"ports", "20000-29999"}, {"proto", "tcp"}});
             ASSERT_EQ(running.status, 200) << running.body;

             struct Case {
               json body;
               std::string error;
             };
             const Case cases[] = {
                 {{{"host", ""}, {"ports", "80"}}, "آدرس نامعتبر است: «»"},
                 {{{"host", "bad host!"}, {"ports", "80"}}, "آدرس نامعتبر است: «bad host!»"},
                 {{{"host", "127.0.0.1"}, {"ports", "all,80"}}, "پورت نامعتبر: «all». نمونه: 1-1024,3389"},
                 {{{"host", "127.0.0.1"}, {"ports", "0-10"}, {"proto", "both"}}, "پورت باید بین 1 تا 65535 باشد"},
                 {{{"host", "127.0.0.1"}, {"ports", ",,,"}, {"proto", "udp"}}, "هیچ پورتی مشخص نشده"},
                 {{{"host", "no-such-host.invalid"}, {"ports", "80"}}, "نام «no-such-host.invalid» پیدا نشد"},
                 {{{"host", 127}, {"ports", "80"}}, "آدرس نامعتبر است: «»"},  // not a text: empty
             };
             for (const auto& c : cases) {
               SCOPED_TRACE(c.body.dump());
               Reply r = startScan(c.body);
               EXPECT_EQ(r.status, 400);
               EXPECT_EQ(r.body, json({{"error", c.error}}));
             }
             EXPECT_EQ(get("/api/job?id=" + running.body["id"].get<std::string>()).body["status"], "running");
             auto cancel = postJSON("/api/job/cancel", json{{"id", running.body["id"]}}.dump());
             ASSERT_TRUE(cancel);
             json d = pollJob(running.body["id"]).body;
             EXPECT_EQ(d["status"], "cancelled");
           });
}

}  // namespace
}  // namespace zozuv::testing
