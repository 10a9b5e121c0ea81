// The running-copy check: asks whoever serves the port on 127.0.0.1 for its version, and asks
// an older copy to quit so that this one can take the port.
#include <chrono>
#include <condition_variable>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "common/json.h"
#include "startup/listener.h"
#include "startup/startup.h"

namespace zozuv {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kInfoBodyLimit = 65536;

struct Exchange {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<std::string> body;  // nothing when no reply came
};

// Runs one request on a thread of its own and stops waiting for it after `limit`: httplib
// bounds each network wait but not the exchange as a whole. An abandoned request ends by
// itself through those per-wait bounds. The result is the body read so far (at most
// kInfoBodyLimit bytes) or nothing when no reply came in time.
std::optional<std::string> exchange(const std::string& base, const std::string& route, bool post,
                                    std::chrono::milliseconds limit) {
  auto scheme = base.find("://");
  if (scheme == std::string::npos) return std::nullopt;
  auto slash = base.find('/', scheme + 3);
  std::string origin = base.substr(0, slash);
  std::string path = (slash == std::string::npos ? std::string("/") : base.substr(slash)) + route;

  auto ex = std::make_shared<Exchange>();
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::thread([ex, origin, path, post, limit, deadline] {
    httplib::Client cli(origin);
    cli.set_connection_timeout(limit);
    cli.set_read_timeout(limit);
    cli.set_write_timeout(limit);
    std::string body;
    bool replied = false;
    if (post) {
      replied = static_cast<bool>(cli.Post(path.c_str(), "{}", "application/json"));
    } else {
      auto res = cli.Get(path.c_str(), [&](const char* data, std::size_t n) {
        body.append(data, std::min(n, kInfoBodyLimit - body.size()));
        return body.size() < kInfoBodyLimit && std::chrono::steady_clock::now() < deadline;
      });
      replied = res || res.error() == httplib::Error::Canceled;
    }
    std::lock_guard lock(ex->mu);
    ex->done = true;
    if (replied) ex->body = std::move(body);
    ex->cv.notify_all();
  }).detach();

  std::unique_lock lock(ex->mu);
  if (!ex->cv.wait_until(lock, deadline, [&] { return ex->done; })) return std::nullopt;
  return ex->body;
}

}  // namespace

std::string runningVersion(const std::string& baseAddress) {
  auto body = exchange(baseAddress, "api/info", false, 1500ms);
  if (!body) return "";
  try {
    // Only the first JSON value counts; whatever follows it is not read.
    std::istringstream in(*body);
    json info;
    in >> info;
    if (!info.is_object()) return "";
    auto v = info.find("version");
    if (v == info.end() || !v->is_string()) return "";
    return v->get<std::string>();
  } catch (const std::exception&) {
    return "";
  }
}

bool stopOld(const std::string& baseAddress, int port) {
  exchange(baseAddress, "api/quit", true, 3000ms);
  for (int attempt = 0; attempt < 40; attempt++) {
    std::this_thread::sleep_for(250ms);
    if (auto fd = listenTCP("127.0.0.1", port)) {
      ::close(*fd);
      return true;
    }
  }
  return false;
}

}  // namespace zozuv
