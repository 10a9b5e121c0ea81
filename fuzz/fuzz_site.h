#pragma once
// A real App over a throw-away data folder, driven without sockets: each fuzz input becomes
// one request handed straight to ServeHTTP, so an input that crashes here crashes the server.
#include <fcntl.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/log.h"
#include "monitor/monitor.h"
#include "storage/store.h"
#include "web/app.h"

namespace zozuv::fuzz {

// A data folder that lives as long as the fuzzing process.
inline const std::string& scratchDir() {
  // Never destroyed, so the clean-up at exit can still read it.
  static const std::string& dir = *new std::string([] {
    char tmpl[] = "/tmp/zozuv-fuzz-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    return std::string(made ? made : "/tmp/zozuv-fuzz");
  }());
  static const bool cleanup = (std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }), true);
  (void)cleanup;
  return dir;
}

struct Site {
  std::unique_ptr<Store> store;
  std::unique_ptr<Monitor> mon;
  std::unique_ptr<App> app;

  explicit Site(std::string password = "") {
    auto st = Store::open(scratchDir() + "/site");
    if (!st) std::abort();
    store = std::move(*st);
    ConfigFile cf;
    cf.targets = {{1, "روتر", "127.0.0.1", true, 1}, {2, "server", "127.0.0.2", false, 2}};
    cf.next_id = 3;
    if (!store->SaveConfig(cf)) std::abort();
    auto m = Monitor::create(*store);
    if (!m) std::abort();
    mon = std::move(*m);
    app = std::make_unique<App>(*mon, std::move(password), true, [] {}, std::vector<std::string>{});
    app->setExit([](int) {});
  }

  // One request as the page would send it from the monitor's own origin; `target` is the
  // path with an optional query string.
  httplib::Response serve(std::string method, std::string_view target, std::string body = {},
                          httplib::Headers extra = {}) {
    httplib::Request req;
    req.method = std::move(method);
    auto q = target.find('?');
    req.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos)
      httplib::detail::parse_query_text(std::string(target.substr(q + 1)), req.params);
    req.body = std::move(body);
    req.headers = std::move(extra);
    req.headers.emplace("Host", "127.0.0.1:8765");
    req.headers.emplace("Origin", "http://127.0.0.1:8765");
    req.headers.emplace("Content-Type", "application/json");
    httplib::Response res;
    app->ServeHTTP(req, res);
    return res;
  }
};

// Replaces the file at path with the fuzz input.
inline void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  if (size && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fd);
}

// Quiets the log for the whole run: a fuzzer makes millions of failing requests.
inline void quietLog() { setLogFile("/dev/null"); }

}  // namespace zozuv::fuzz
