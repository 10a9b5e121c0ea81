#include "net/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.h"
#include "support/temp_dir.h"

namespace zozuv {
namespace {

using namespace std::chrono_literals;

// Answers every GET and POST with what it received: the method and request target as they came
// on the wire, a few headers, then a blank line and the body. "X-Status" chooses the status.
void echoRoutes(httplib::Server& srv) {
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    std::string text = req.method + " " + req.target + "\n";
    for (const char* h : {"Authorization", "Content-Type", "Host", "X-Api-Key", "X-Injected"})
      if (req.has_header(h)) text += std::string(h) + ": " + req.get_header_value(h) + "\n";
    text += "\n" + req.body;
    if (req.has_header("X-Status")) res.status = std::stoi(req.get_header_value("X-Status"));
    res.set_header("X-Reply", "one");
    res.headers.emplace("Set-Cookie", "a=1");
    res.headers.emplace("Set-Cookie", "b=2");
    res.set_content(text, "text/plain");
  };
  // Any path, line breaks included once decoded.
  srv.Get(R"([\s\S]*)", echo);
  srv.Post(R"([\s\S]*)", echo);
}

std::string errorText(const Result<HttpReply>& r) { return r ? std::string("(no error)") : r.error().text; }

TEST(HttpClient, GetSendsTheTargetAsGiven) {
  TestHttpServer srv(echoRoutes);
  struct Case {
    std::string path;    // after http://127.0.0.1:PORT
    std::string target;  // what the server receives
  };
  const Case cases[] = {
      // SMS gateways read "+" as a blank and %2B as a plus: neither may be rewritten.
      {"/send?to=0912+345&text=%D8%B3%D9%84%D8%A7%D9%85&key=a%2Bb", "/send?to=0912+345&text=%D8%B3%D9%84%D8%A7%D9%85&key=a%2Bb"},
      {"", "/"},
      {"?q=1", "/?q=1"},
      {"/a b?c d", "/a%20b?c%20d"},
      {"/page#part", "/page"},
      {"/\xd8\xb3", "/%D8%B3"},
      // A line break in an address must not start a header of its own.
      {"/x\r\nX-Injected: 1", "/x%0D%0AX-Injected:%201"},
  };
  for (const auto& c : cases) {
    auto r = httpGet(srv.base() + c.path);
    ASSERT_TRUE(r) << c.path << ": " << errorText(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "GET " + c.target + "\nHost: " + srv.hostPort() + "\n\n") << c.path;
  }
}

TEST(HttpClient, RepliesOfAnyStatusWithTheirHeaders) {
  TestHttpServer srv(echoRoutes);
  HttpOptions opt;
  opt.headers = {{"X-Api-Key", "k1"}, {"X-Status", "503"}};
  auto r = httpGet(srv.base() + "/status", opt);
  ASSERT_TRUE(r) << errorText(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "GET /status\nHost: " + srv.hostPort() + "\nX-Api-Key: k1\n\n");
  EXPECT_EQ(r->header("x-reply"), "one");
  EXPECT_EQ(r->header("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(r->header("X-Missing"), "");
  std::vector<std::string> cookies;
  for (const auto& h : r->headers)
    if (h.name == "Set-Cookie") cookies.push_back(h.value);
  EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_FALSE(r->truncated);
}

TEST(HttpClient, AReplyWithoutBodyKeepsItsStatusAndHeaders) {
  TestHttpServer srv(echoRoutes);
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    HttpOptions opt;
    opt.headers = {{"X-Status", "204"}};
    auto r = std::string(method) == "GET" ? httpGet(srv.base() + "/sent", opt)
                                          : httpPost(srv.base() + "/sent", "to=0912", "text/plain", opt);
    ASSERT_TRUE(r) << errorText(r);
    EXPECT_EQ(r->status, 204);
    EXPECT_EQ(r->header("X-Reply"), "one");
    EXPECT_EQ(r->body, "");
  }
}

TEST(HttpClient, PostSendsBodyContentTypeAndCredentials) {
  TestHttpServer srv(echoRoutes);
  const std::string body("message=a+b&receptor=0912\0end", 29);
  auto r = httpPost("http://user:p%40ss@" + srv.hostPort() + "/v1/sms/send.json", body,
                    "application/x-www-form-urlencoded");
  ASSERT_TRUE(r) << errorText(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "POST /v1/sms/send.json\nAuthorization: Basic dXNlcjpwQHNz\n"
                     "Content-Type: application/x-www-form-urlencoded\nHost: " +
                         srv.hostPort() + "\n\n" + body);

  // A Content-Type among the caller's headers wins over the argument; an empty body is sent too.
  HttpOptions opt;
  opt.headers = {{"Content-Type", "application/json"}};
  r = httpPost(srv.base() + "/empty", "", "text/plain", opt);
  ASSERT_TRUE(r) << errorText(r);
  EXPECT_EQ(r->body, "POST /empty\nContent-Type: application/json\nHost: " + srv.hostPort() + "\n\n");
}

TEST(HttpClient, BodyCapFailsOrTruncates) {
  constexpr std::size_t cap = 10000;
  TestHttpServer srv([](httplib::Server& s) {
    // /fixed/N: N bytes with a Content-Length; /chunked/N: N bytes in chunks of 1000.
    s.Get(R"(/fixed/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'b'), "text/plain");
    });
    s.Get(R"(/chunked/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      std::size_t total = std::stoul(req.matches[1]);
      res.set_chunked_content_provider("text/plain", [total](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
          sink.done();
          return true;
        }
        std::string piece(std::min<std::size_t>(1000, total - offset), 'b');
        return sink.write(piece.data(), piece.size());
      });
    });
  });
  for (const char* kind : {"fixed", "chunked"}) {
    for (std::size_t size : {std::size_t{0}, cap - 1, cap, cap + 1, std::size_t{3'000'000}}) {
      for (OverBody mode : {OverBody::fail, OverBody::truncate}) {
        HttpOptions opt;
        opt.maxBody = cap;
        opt.overBody = mode;
        auto r = httpGet(srv.base() + "/" + kind + "/" + std::to_string(size), opt);
        std::string what = std::string(kind) + " " + std::to_string(size) +
                           (mode == OverBody::fail ? " fail" : " truncate");
        bool over = size > cap;
        if (over && mode == OverBody::fail) {
          ASSERT_FALSE(r) << what;
          EXPECT_EQ(r.error().text, srv.hostPort() + ": reply body larger than 10000 bytes") << what;
          continue;
        }
        ASSERT_TRUE(r) << what << ": " << errorText(r);
        EXPECT_EQ(r->body, std::string(std::min(size, cap), 'b')) << what;
        EXPECT_EQ(r->truncated, over) << what;
        EXPECT_EQ(r->status, 200) << what;
      }
    }
  }
}

// Routes for redirects: /hop/N goes to /hop/N-1 until /hop/0; /to?loc=L&code=C answers C with
// Location L; every other path echoes.
void redirectRoutes(httplib::Server& s) {
  s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("arrived", "text/plain");
      return;
    }
    res.set_redirect("/hop/" + std::to_string(n - 1), 302);
  });
  auto to = [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.get_param_value("code"));
    res.set_header("Location", req.get_param_value("loc"));
    res.set_content("redirect body", "text/plain");
  };
  s.Get("/to", to);
  s.Post("/to", to);
  s.Get("/dir/to", to);
  echoRoutes(s);
}

TEST(HttpClient, RedirectsAreFollowedUpToTheLimit) {
  TestHttpServer srv(redirectRoutes);
  const std::string hp = srv.hostPort();
  const std::string echoed = "\nHost: " + hp + "\n\n";
  struct Case {
    const char* what;
    std::string method;
    std::string path;
    int maxRedirects;
    std::string body;  // expected reply body, or the error text when `error` is set
    bool error;
  };
  const Case cases[] = {
      {"three hops within three", "GET", "/hop/3", 3, "arrived", false},
      {"four hops over three", "GET", "/hop/4", 3, hp + ": too many redirects (more than 3)", true},
      {"none allowed", "GET", "/hop/1", 0, hp + ": too many redirects (more than 0)", true},
      {"absolute address", "GET", "/to?code=301&loc=http://" + hp + "/hop/0", 1, "arrived", false},
      {"address without scheme", "GET", "/to?code=302&loc=//" + hp + "/hop/0", 1, "arrived", false},
      {"relative to the folder", "GET", "/dir/to?code=302&loc=page%3Fa%3D1", 1, "GET /dir/page?a=1" + echoed, false},
      {"303 turns a POST into a GET", "POST", "/to?code=303&loc=/seen", 1, "GET /seen" + echoed, false},
      {"302 turns a POST into a GET", "POST", "/to?code=302&loc=/seen", 1, "GET /seen" + echoed, false},
      {"307 keeps the POST and its body", "POST", "/to?code=307&loc=/seen", 1,
       "POST /seen\nContent-Type: text/plain\nHost: " + hp + "\n\nthe body", false},
      {"308 keeps the POST and its body", "POST", "/to?code=308&loc=/seen", 1,
       "POST /seen\nContent-Type: text/plain\nHost: " + hp + "\n\nthe body", false},
      {"a redirect status without Location is a reply", "GET", "/to?code=302&loc=", 1, "redirect body", false},
  };
  for (const auto& c : cases) {
    HttpOptions opt;
    opt.maxRedirects = c.maxRedirects;
    auto r = c.method == "GET" ? httpGet(srv.base() + c.path, opt)
                               : httpPost(srv.base() + c.path, "the body", "text/plain", opt);
    if (c.error) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().text, c.body) << c.what;
    } else {
      ASSERT_TRUE(r) << c.what << ": " << errorText(r);
      EXPECT_EQ(r->body, c.body) << c.what;
    }
  }
}

TEST(HttpClient, HeadersAndCredentialsStayWithTheirHost) {
  TestHttpServer first(redirectRoutes);
  TestHttpServer other(echoRoutes, "127.0.0.2");
  HttpOptions opt;
  opt.headers = {{"X-Api-Key", "k1"}};
  const std::string withUser = "http://u:p@" + first.hostPort();

  auto same = httpGet(withUser + "/to?code=302&loc=/here", opt);
  ASSERT_TRUE(same) << errorText(same);
  EXPECT_EQ(same->body, "GET /here\nAuthorization: Basic dTpw\nHost: " + first.hostPort() + "\nX-Api-Key: k1\n\n");

  auto away = httpGet(withUser + "/to?code=302&loc=" + other.base() + "/there", opt);
  ASSERT_TRUE(away) << errorText(away);
  EXPECT_EQ(away->body, "GET /there\nHost: " + other.hostPort() + "\n\n");
}

TEST(HttpClient, HttpsIsVerifiedAgainstTheTrustedCertificates) {
  TempDir dir("https");
  TestCert forIp = makeSelfSignedCert(dir, "ip", "IP:127.0.0.1");
  TestCert forName = makeSelfSignedCert(dir, "name", "DNS:zozuv.invalid");
  TestHttpServer ipServer(forIp, echoRoutes);
  TestHttpServer nameServer(forName, echoRoutes);
  struct Case {
    const char* what;
    const TestHttpServer& server;
    std::string caFile;
    std::string error;  // empty: the reply comes
  };
  const Case cases[] = {
      {"trusted through the given file", ipServer, forIp.certFile, ""},
      {"not in the system store", ipServer, "", "server certificate not trusted"},
      {"another certificate trusted instead", ipServer, forName.certFile, "server certificate not trusted"},
      {"trusted but issued for another name", nameServer, forName.certFile, "server certificate not trusted"},
      {"a trust file that is missing", ipServer, dir / "missing.pem", "cannot load the trusted certificates"},
  };
  for (const auto& c : cases) {
    HttpOptions opt;
    opt.caFile = c.caFile;
    auto r = httpGet(c.server.base() + "/secure", opt);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << errorText(r);
      EXPECT_EQ(r->body, "GET /secure\nHost: " + c.server.hostPort() + "\n\n") << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().text, c.server.hostPort() + ": " + c.error) << c.what;
    }
  }
}

// Every way a request can fail names the host and port it talked to, and never the path, the
// query or the credentials, which carry keys.
TEST(HttpClient, FailuresNameHostAndPortOnly) {
  const std::string secrets = "/send/SECRET-PATH?apikey=SECRET-QUERY";
  TempDir dir("https");
  TestCert cert = makeSelfSignedCert(dir, "ip", "IP:127.0.0.1");
  SilentListener silent;
  const int nobody = freeLoopbackPort();
  // Sends its headers, then one byte every 50 ms: each wait is short, the whole is not.
  TestHttpServer trickle([](httplib::Server& s) {
    s.Get(".*", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= 600) {  // half a minute: a client without its overall limit gets it all
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(50ms);
        return sink.write("x", 1);
      });
    });
  });
  TestHttpServer big([](httplib::Server& s) {
    s.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(5000, 'b'), "text/plain"); });
  });
  TestHttpServer loop(redirectRoutes);
  TestHttpServer tls(cert, [](httplib::Server& s) {
    s.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("http://127.0.0.1:1/plain", 302); });
  });

  const std::string silentAt = "127.0.0.1:" + std::to_string(silent.port());
  struct Case {
    const char* what;
    std::string url;
    HttpOptions opt;
    std::string error;
  };
  HttpOptions patientWaits;  // per-wait time-outs that would keep a faulty client for a minute
  patientWaits.connectTimeout = patientWaits.readTimeout = patientWaits.writeTimeout = 60s;
  patientWaits.totalLimit = 300ms;
  HttpOptions shortRead;
  shortRead.readTimeout = 200ms;
  shortRead.totalLimit = 1h;
  HttpOptions smallCap;
  smallCap.maxBody = 100;
  HttpOptions noRedirects;
  noRedirects.maxRedirects = 0;
  HttpOptions trusting;
  trusting.caFile = cert.certFile;
  const Case cases[] = {
      {"nobody listens", "http://u:SECRET-PASS@127.0.0.1:" + std::to_string(nobody) + secrets, {},
       "127.0.0.1:" + std::to_string(nobody) + ": cannot connect"},
      {"no reply within the overall limit", "http://" + silentAt + secrets, patientWaits,
       silentAt + ": no complete reply within 0.3 s"},
      {"a body trickling past the overall limit", trickle.base() + secrets, patientWaits,
       trickle.hostPort() + ": no complete reply within 0.3 s"},
      {"a silent wait past the read time-out", "http://" + silentAt + secrets, shortRead,
       silentAt + ": reading the reply failed"},
      {"body over the cap", big.base() + secrets, smallCap, big.hostPort() + ": reply body larger than 100 bytes"},
      {"redirect over the limit", loop.base() + "/hop/1?apikey=SECRET-QUERY", noRedirects,
       loop.hostPort() + ": too many redirects (more than 0)"},
      {"untrusted certificate", tls.base() + secrets, {}, tls.hostPort() + ": server certificate not trusted"},
      {"https redirected to http", tls.base() + secrets, trusting, tls.hostPort() + ": redirect from https to http refused"},
      {"not an address", "http://127.0.0.1:99999" + secrets, {}, "invalid URL: bad port"},
      {"not http", "ftp://127.0.0.1" + secrets, {}, "invalid URL: only http and https are supported"},
      {"no host", "http://u:SECRET-PASS@" + secrets, {}, "invalid URL: no host"},
      {"a host with a line break", "http://127.0.0.1\r\nX-Injected:" + secrets, {}, "invalid URL: bad host"},
  };
  for (const auto& c : cases) {
    auto r = httpGet(c.url, c.opt);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text, c.error) << c.what;
    EXPECT_EQ(r.error().text.find("SECRET"), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace zozuv
