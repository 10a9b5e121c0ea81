// The handler skeleton: password check, method dispatch, the JSON reply and error envelope,
// faults in a handler, one task per connection, and the query helpers.
#include <cmath>
#include <netinet/tcp.h>
#include <latch>
#include <stdexcept>

#include "common/log.h"
#include "web/web_server.h"

namespace zozuv::testing {
namespace {

class AuthTest : public WebFixture {};

TEST_F(AuthTest, PasswordCheckAcceptsAnyUserAndRefusesEverythingElse) {
  start({.password = "s3cret!"});
  struct Case {
    const char* what;
    std::optional<std::string> authorization;
    int status;
  };
  const Case cases[] = {
      {"no credentials", std::nullopt, 401},
      {"right password", "Basic " + base64("admin:s3cret!"), 200},
      {"empty user name", "Basic " + base64(":s3cret!"), 200},
      {"scheme in lower case", "basic " + base64("x:s3cret!"), 200},
      {"password with a colon in the user part only", "Basic " + base64("s3cret!:"), 401},
      {"prefix of the password", "Basic " + base64("admin:s3cret"), 401},
      {"password with one byte more", "Basic " + base64("admin:s3cret!!"), 401},
      {"same length, last byte differs", "Basic " + base64("admin:s3cret?"), 401},
      {"no colon", "Basic " + base64("s3cret!"), 401},
      {"not base64", "Basic %%%%", 401},
      {"other scheme", "Bearer s3cret!", 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    httplib::Headers h;
    if (c.authorization) h.emplace("Authorization", *c.authorization);
    auto r = client().Get("/api/info", h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status == 401) {
      EXPECT_EQ(r->body, "Authentication required\n");
      EXPECT_EQ(r->get_header_value("WWW-Authenticate"), "Basic realm=\"Zozuv\", charset=\"UTF-8\"");
      EXPECT_EQ(r->get_header_value("Connection"), "close");
      EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(r->get_header_value_count("WWW-Authenticate"), 1u);
    }
  }
}

TEST_F(AuthTest, CheckCoversStaticFilesAndEveryMethodBeforeDispatch) {
  start({.password = "pw"});
  auto cli = client();
  // Fonts are served by a prefix rather than a route of the table.
  EXPECT_EQ(cli.Get("/fonts/x.ttf")->status, 401);
  EXPECT_EQ(cli.Post("/api/targets/add", "{}", "application/json")->status, 401);
  // An unauthenticated PUT learns nothing about the method rule.
  EXPECT_EQ(cli.Put("/api/status", "", "text/plain")->status, 401);
  EXPECT_EQ(mon->Status()["targets"].size(), 0u);
}

TEST_F(AuthTest, EmptyPasswordServesWithoutChallenge) {
  start();
  auto r = client().Get("/api/info");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->has_header("WWW-Authenticate"));
}

// Without a password only a loopback name may be in Host: a web site that points its own name
// at 127.0.0.1 (DNS rebinding) must not read or change the monitor through the user's browser.
TEST_F(AuthTest, WithoutAPasswordOnlyLoopbackHostNamesAreServed) {
  start();
  const std::string p = ":" + std::to_string(port);
  struct Case {
    std::string host;
    bool served;
  };
  const Case cases[] = {
      {"127.0.0.1" + p, true},
      {"127.0.0.1", true},
      {"127.45.6.7" + p, true},
      {"localhost" + p, true},
      {"LocalHost" + p, true},
      {"localhost", true},
      {"[::1]" + p, true},
      {"[::1]", true},
      {"evil.example" + p, false},
      {"evil.example", false},
      {"127.0.0.1.evil.example" + p, false},
      {"localhost.evil.example" + p, false},
      {"evil.localhost" + p, false},
      {"192.168.1.5" + p, false},
      {"0.0.0.0" + p, false},
      {"127.1" + p, false},
      {"[::2]" + p, false},
      {"::1" + p, false},
      {"127.0.0.1:", false},
      {"127.0.0.1:80x", false},
      {"127.0.0.1" + p + ":" + std::to_string(port), false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    for (const std::string method : {"GET /api/status", "GET /", "POST /api/targets/add"}) {
      SCOPED_TRACE(method);
      std::string origin = method.starts_with("POST") ? "Origin: http://" + c.host + "\r\n" : "";
      std::string body = R"({"items":[{"host":"127.0.0.9"}]})";
      std::string reply = rawExchange(port, method + " HTTP/1.1\r\nHost: " + c.host + "\r\n" + origin +
                                                "Content-Type: application/json\r\nContent-Length: " +
                                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
      if (c.served) {
        EXPECT_FALSE(reply.starts_with("HTTP/1.1 403")) << reply;
      } else {
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 403")) << reply;
        EXPECT_TRUE(reply.ends_with("\r\n\r\n{\"error\":\"forbidden\"}")) << reply;
      }
    }
  }
  // Not one of the refused POSTs reached the monitor.
  EXPECT_EQ(mon->hostSet(), (std::set<std::string>{"127.0.0.9"}));

  // A request without any Host header at all is refused as well.
  std::string bare = rawExchange(port, "GET /api/status HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(bare.starts_with("HTTP/1.1 403")) << bare;
}

TEST_F(AuthTest, WithAPasswordAnyHostIsServed) {
  start({.password = "pw", .localOnly = false});
  httplib::Headers h{{"Host", "monitor.office.lan:" + std::to_string(port)}};
  auto cli = client();
  EXPECT_EQ(cli.Get("/api/status", h)->status, 401);
  cli.set_basic_auth("u", "pw");
  EXPECT_EQ(cli.Get("/api/status", h)->status, 200);
}

class DispatchTest : public WebFixture {};

TEST_F(DispatchTest, MethodsOtherThanGetHeadPostAreBadRequests) {
  start({.password = "pw"});
  auto cli = client();
  cli.set_basic_auth("u", "pw");
  std::vector<httplib::Result> results;
  results.push_back(cli.Put("/api/status", "{}", "application/json"));
  results.push_back(cli.Delete("/api/targets/delete", "{\"id\":1}", "application/json"));
  results.push_back(cli.Patch("/api/ui", "{}", "application/json"));
  results.push_back(cli.Options("/api/status"));
  for (const auto& r : results) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, R"({"error":"method not allowed"})");
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  }
}

TEST_F(DispatchTest, HeadAnswersLikeGetWithoutBody) {
  start();
  auto cli = client();
  for (const char* path : {"/api/info", "/api/nothing-here", "/api/history"}) {
    SCOPED_TRACE(path);
    auto g = cli.Get(path);
    auto h = cli.Head(path);
    ASSERT_TRUE(g);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, g->status);
    EXPECT_TRUE(h->body.empty());
    EXPECT_FALSE(g->body.empty());
    for (const char* header : {"Content-Type", "Cache-Control", "X-Content-Type-Options", "Content-Length"}) {
      EXPECT_EQ(h->get_header_value(header), g->get_header_value(header)) << header;
    }
  }
}

TEST_F(DispatchTest, UnknownPathsAreNotFound) {
  start();
  auto cli = client();
  for (std::string path : std::vector<std::string>{"/api/statu", "/api/status/", "/API/STATUS", "/fonts/", "/fonts/none.woff2",
                           "/fonts/../config.json", "/" + std::string(8000, 'a')}) {
    SCOPED_TRACE(path.substr(0, 40));
    auto r = cli.Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, R"({"error":"not found"})");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  }
}

TEST_F(DispatchTest, FaultInHandlerGives500AndLogsPanicWhileServerGoesOn) {
  std::string log = dir / "zozuv.log";
  ASSERT_TRUE(setLogFile(log));
  start();
  app->addTestRoute("/boom", [](const httplib::Request&, httplib::Response& res) -> Status {
    res.set_header("X-Half", "written");
    std::vector<int> none;
    return none.at(3) ? Status{} : Status{};
  });
  auto cli = client();
  auto r = cli.Get("/boom");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  json body = bodyJson(r);
  ASSERT_TRUE(body.is_object());
  std::string msg = body["error"];
  EXPECT_TRUE(msg.starts_with("خطای داخلی: ")) << msg;
  EXPECT_GT(msg.size(), std::string("خطای داخلی: ").size());
  EXPECT_NE(slurp(log).find("panic: "), std::string::npos);
  EXPECT_EQ(cli.Get("/api/info")->status, 200);
  setLogFile("/dev/null");
}

TEST_F(DispatchTest, ReplyValueWithNaNBecomesInternalError) {
  start();
  app->addTestRoute("/nan", [](const httplib::Request&, httplib::Response& res) -> Status {
    writeJSON(res, 200, json{{"ok", true}, {"list", {1.0, NAN}}});
    return {};
  });
  auto r = client().Get("/nan");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, R"({"error":"internal"})");
}

TEST_F(DispatchTest, EachConnectionIsServedOnItsOwnTask) {
  // More requests wait inside a handler at once than any fixed pool would hold; a later
  // request still gets through and releases them.
  constexpr int kWaiting = 24;
  start();
  std::atomic<int> inside{0};
  std::latch release(1);
  app->addTestRoute("/wait", [&](const httplib::Request&, httplib::Response& res) -> Status {
    inside++;
    release.wait();
    writeJSON(res, 200, json{{"ok", true}});
    return {};
  });
  app->addTestRoute("/release", [&](const httplib::Request&, httplib::Response& res) -> Status {
    release.count_down();
    writeJSON(res, 200, json{{"ok", true}});
    return {};
  });
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < kWaiting; i++) {
    clients.emplace_back([&] {
      auto r = client().Get("/wait");
      if (r && r->status == 200) answered++;
    });
  }
  bool allInside = waitUntil([&] { return inside == kWaiting; });
  if (!allInside) release.count_down();  // never leave the clients hanging
  EXPECT_TRUE(allInside);
  if (allInside) EXPECT_EQ(client().Get("/release")->status, 200);
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered, kWaiting);
}

TEST_F(DispatchTest, UnreadBodyDoesNotSpoilTheConnection) {
  start({.password = "pw"});
  httplib::Client cli("127.0.0.1", port);
  cli.set_keep_alive(true);
  // Refused before the body is read: no password, then a foreign origin, then plain text.
  EXPECT_EQ(cli.Post("/api/ui", std::string(5000, 'x'), "application/json")->status, 401);
  cli.set_basic_auth("u", "pw");
  httplib::Headers foreign{{"Origin", "http://example.com"}};
  EXPECT_EQ(cli.Post("/api/ui", foreign, std::string(5000, 'x'), "application/json")->status, 403);
  EXPECT_EQ(cli.Post("/api/ui", std::string(5000, 'x'), "text/plain")->status, 400);
  auto r = cli.Get("/api/ui");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{}");
}

class ConnectionTest : public WebFixture {
 protected:
  // The server's side of every open connection to our port, found among this process's files.
  std::vector<int> acceptedSockets() const {
    std::vector<int> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      int fd = std::atoi(e.path().filename().c_str());
      sockaddr_in self{}, peer{};
      socklen_t n = sizeof self, m = sizeof peer;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &n) != 0 || self.sin_family != AF_INET) continue;
      if (ntohs(self.sin_port) != port) continue;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &m) != 0) continue;  // the listener
      out.push_back(fd);
    }
    return out;
  }
};

// Nagle's algorithm held the body of a reply back until the client acknowledged its headers,
// which a client delays by up to 40 ms: 22 requests a second on a kept-alive connection.
TEST_F(ConnectionTest, AcceptedConnectionsSendWithoutDelay) {
  start();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string request = "GET /api/info HTTP/1.1\r\nHost: " + hostHeader() + "\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  char buf[4096];
  ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);  // the connection is served and stays open

  auto accepted = acceptedSockets();
  ASSERT_FALSE(accepted.empty());
  for (int s : accepted) {
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(::getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    EXPECT_EQ(on, 1) << "socket " << s;
  }
  ::close(fd);
}

// The library reads request lines of at most 8,192 bytes; the wall of a few thousand targets
// asks for all their ids in one query.
TEST_F(ConnectionTest, LongRequestLinesAreReadAndTooLongOnesGetTheErrorEnvelope) {
  start();
  auto cli = client();
  cli.set_keep_alive(true);
  const std::string pad = "&pad=" + std::string(60000, 'x');

  // A long GET, then a short one on the same connection.
  auto r = cli.Get(("/api/history?id=1&range=60" + pad).c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body.substr(0, 200);
  EXPECT_TRUE(bodyJson(r).contains("points"));
  EXPECT_EQ(cli.Get("/api/info")->status, 200);

  // A long POST: the query is read, then the body behind it.
  auto p = cli.Post(("/api/ui?x=1" + pad).c_str(), R"({"long":true})", "application/json");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->status, 200) << p->body;
  EXPECT_EQ(mon->UI(), R"({"long":true})");

  // Beyond the limit: the JSON error envelope rather than an empty 414.
  std::string reply = rawExchange(port, "GET /api/wall?ids=" + std::string(300000, '1') + " HTTP/1.1\r\nHost: " +
                                            hostHeader() + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 414")) << reply.substr(0, 200);
  EXPECT_EQ(rawHeader(reply, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(reply.ends_with("\r\n\r\n" + json{{"error", "درخواست نامعتبر"}}.dump())) << reply;

  // A long line that is no request line gets the same 400 as a short one.
  for (const std::string& line : {"GET /a?q=@ b HTTP/1.1", "GET /a?@?c HTTP/1.1", "GET /a?q=@ HTTP/9.9",
                                  "BREW /a?q=@ HTTP/1.1", "GET /a?q=@ HTTP/1.1"}) {
    SCOPED_TRACE(line);
    auto exchange = [&](const std::string& fill) {
      std::string l = line;
      l.replace(l.find('@'), 1, fill);
      return rawExchange(port, l + "\r\nHost: " + hostHeader() + "\r\nConnection: close\r\n\r\n").substr(0, 12);
    };
    EXPECT_EQ(exchange(std::string(20000, 'a')), exchange("a"));
  }
  EXPECT_EQ(cli.Get("/api/info")->status, 200);
}

TEST(WriteJSONTest, CompactReplyReplacesEarlierHeaders) {
  httplib::Response res;
  res.set_header("Content-Type", "text/html");
  res.set_header("Cache-Control", "max-age=5");
  writeJSON(res, 201, ojson{{"b", 1}, {"a", "<&>"}});
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.body, R"({"b":1,"a":"\u003c\u0026\u003e"})");
  EXPECT_EQ(res.get_header_value_count("Content-Type"), 1u);
  EXPECT_EQ(res.get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(res.get_header_value_count("Cache-Control"), 1u);
  EXPECT_EQ(res.get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(res.get_header_value("X-Content-Type-Options"), "nosniff");
}

TEST(WriteJSONTest, InfinityAnywhereGivesInternalWhateverStatusWasAsked) {
  httplib::Response res;
  writeJSON(res, 404, json{{"x", {{"y", INFINITY}}}});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, R"({"error":"internal"})");
}

httplib::Request requestWith(std::initializer_list<std::pair<std::string, std::string>> params) {
  httplib::Request req;
  for (const auto& [k, v] : params) req.params.emplace(k, v);
  return req;
}

TEST(QueryTest, IntegerParameter) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"42", 42},         {"-7", -7},       {"+7", 7},           {"0", 0},
      {"9223372036854775807", INT64_MAX},   {"9223372036854775808", std::nullopt},
      {std::nullopt, std::nullopt},         {"", std::nullopt},  {" 4", std::nullopt},
      {"4 ", std::nullopt}, {"4.0", std::nullopt}, {"x", std::nullopt}, {"+-4", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(absent)"));
    httplib::Request req = c.value ? requestWith({{"id", *c.value}}) : requestWith({});
    auto got = qInt(req, "id");
    if (c.want) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text, "درخواست نامعتبر");
    }
  }
}

TEST(QueryTest, FloatParameterFallsBackToDefault) {
  struct Case {
    std::optional<std::string> value;
    double want;
  };
  const Case cases[] = {
      {"1.5", 1.5}, {"-2", -2}, {"+3", 3}, {"1e3", 1000}, {std::nullopt, 9}, {"", 9},
      {"abc", 9},   {"NaN", 9}, {"inf", 9}, {"-Infinity", 9}, {"1e999", 9}, {" 1", 9}, {"1x", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(absent)"));
    httplib::Request req = c.value ? requestWith({{"range", *c.value}}) : requestWith({});
    EXPECT_EQ(qFloat(req, "range", 9), c.want);
  }
}

TEST(QueryTest, FirstValueOfRepeatedKeyCounts) {
  httplib::Request req = requestWith({{"id", "5"}, {"id", "6"}});
  EXPECT_EQ(qInt(req, "id").value(), 5);
  EXPECT_EQ(qFloat(req, "id", 0), 5);
}

TEST(IdListTest, PiecesThatAreNoIntegerAreDropped) {
  struct Case {
    std::string text;
    std::vector<std::int64_t> want;
  };
  const Case cases[] = {
      {"3, x,,7", {3, 7}}, {"", {}}, {",,", {}}, {" 1 ,2,\t3 ", {1, 2, 3}}, {"-4,+5,6.0", {-4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseIdList(c.text), c.want);
  }
}

}  // namespace
}  // namespace zozuv::testing
