#pragma once
// The program watching one host of the test's own network namespace, end to end: the host's
// address on the namespace's loopback, a data folder of its own with just that target, the
// program started on a free loopback port and its API at hand. Make it inside inPrivateNetns.
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "common/json.h"
#include "storage/store.h"
#include "support/http_server.h"
#include "support/paths.h"
#include "support/temp_dir.h"
#include "zozuv_process.h"

namespace zozuv {

class WatchedHost {
 public:
  // Writes the data folder below home (data/ and out/) and starts the program; check ok().
  WatchedHost(const TempDir& home, const std::string& name, const std::string& host, const Cfg& cfg) {
    std::filesystem::create_directories(home.path() / "data");
    std::filesystem::create_directories(home.path() / "out");
    ok_ = std::system(fmt::format("ip addr add {}/32 dev lo", host).c_str()) == 0;
    ConfigFile cf;
    cf.next_id = 2;
    cf.targets = {Target{1, name, host, true, 1}};
    cf.cfg = cfg;
    spit(home.path() / "data" / "config.json", encodeConfig(cf));
    int port = freeLoopbackPort();
    zozuv_ = std::make_unique<ZozuvProcess>(
        ZOZUV_BIN, std::vector<std::string>{"-data", (home.path() / "data").string(), "-port", std::to_string(port), "-no-browser"},
        home.path() / "out");
    api_ = std::make_unique<httplib::Client>("127.0.0.1", port);
    api_->set_read_timeout(60, 0);
  }

  // Whether the host's address went onto the loopback device.
  bool ok() const { return ok_; }
  httplib::Client& api() { return *api_; }
  std::string err() const { return zozuv_->err(); }

  // The JSON answer of a GET, or null when there is none (or not a 200).
  json get(const char* path) {
    auto r = api_->Get(path);
    return r && r->status == 200 ? json::parse(r->body, nullptr, false) : json();
  }

  // The target's state on the status route ("" before the program answers).
  std::string state() {
    json s = get("/api/status");
    return s.is_object() && !s["targets"].empty() ? s["targets"][0].value("state", "") : "";
  }

 private:
  bool ok_ = false;
  std::unique_ptr<ZozuvProcess> zozuv_;
  std::unique_ptr<httplib::Client> api_;
};

}  // namespace zozuv
