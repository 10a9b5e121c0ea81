#pragma once
// A real App over a temp data folder, served by the program's HttpServer on a free loopback
// port in this process. Tests prepare the Store (targets, samples, events) before start() builds the
// Monitor, then talk to the server through the fixture's WebClient.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "monitor/monitor.h"
#include "storage/store.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "web/app.h"
#include "web/http_server.h"
#include "web/web_client.h"

namespace zozuv::testing {

inline std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += {t[n >> 18], t[(n >> 12) & 63], t[(n >> 6) & 63], t[n & 63]};
  }
  if (in.size() - i == 1) {
    unsigned n = static_cast<unsigned char>(in[i]) << 16;
    out += {t[n >> 18], t[(n >> 12) & 63], '=', '='};
  } else if (in.size() - i == 2) {
    unsigned n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += {t[n >> 18], t[(n >> 12) & 63], t[(n >> 6) & 63], '='};
  }
  return out;
}

// Sends raw bytes to the loopback port and returns everything the server answers until it
// closes (the request should say "Connection: close"). httplib's client decodes percent
// escapes in header values, so headers are checked on the wire with this.
inline std::string rawExchange(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, n);
  }
  ::close(fd);
  return out;
}

// The value of one header in a raw reply, as sent.
inline std::string rawHeader(const std::string& reply, const std::string& name) {
  std::string key = "\r\n" + name + ": ";
  size_t at = reply.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return reply.substr(at, reply.find("\r\n", at) - at);
}

struct ServerOptions {
  std::string password;
  bool localOnly = true;
  std::vector<std::string> fontDirs;
};

class WebFixture : public ::testing::Test, public WebClient {
 protected:
  void SetUp() override {
    auto st = Store::open(dir.str());
    ASSERT_TRUE(st.has_value()) << st.error().text;
    store = std::move(*st);
  }

  void TearDown() override {
    if (running) {
      srv.stop();
      serving.join();
    }
    if (mon) mon->Stop();
    app.reset();
    mon.reset();
    store.reset();
  }

  // Targets written to the configuration before the Monitor loads it.
  void addTargets(const std::vector<Target>& targets) {
    ConfigFile cf;
    cf.targets = targets;
    cf.next_id = 1;
    for (const auto& t : targets) cf.next_id = std::max(cf.next_id, t.id + 1);
    ASSERT_TRUE(store->SaveConfig(cf).has_value());
  }

  void start(ServerOptions opts = {}) {
    auto m = Monitor::create(*store);
    ASSERT_TRUE(m.has_value()) << m.error().text;
    mon = std::move(*m);
    app = std::make_unique<App>(*mon, opts.password, opts.localOnly, [this] { quitCalls++; }, opts.fontDirs);
    app->setExit([this](int code) {
      exitCode = code;
      quitCallsAtExit = quitCalls.load();
      exits++;
    });
    app->install(srv);
    port = srv.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    serving = std::thread([this] { srv.listen_after_bind(); });
    running = true;
    ASSERT_TRUE(waitUntil([this] { return srv.is_running(); }));
  }

  std::string hostHeader() const { return "127.0.0.1:" + std::to_string(port); }

  // A JSON POST; the Origin of the page itself unless the test names another.
  httplib::Result postJSON(const std::string& path, const std::string& body) {
    return client().Post(path.c_str(), body, "application/json");
  }

  static json bodyJson(const httplib::Result& r) { return json::parse(r->body, nullptr, false); }

  TempDir dir{"web-data"};
  std::unique_ptr<Store> store;
  std::unique_ptr<Monitor> mon;
  std::unique_ptr<App> app;
  HttpServer srv;
  std::thread serving;
  bool running = false;
  std::atomic<int> quitCalls{0};
  std::atomic<int> quitCallsAtExit{-1};
  std::atomic<int> exitCode{-1};
  std::atomic<int> exits{0};
};

}  // namespace zozuv::testing
