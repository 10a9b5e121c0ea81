// The running-copy check: asks whoever serves the port on 127.0.0.1 for its version, and asks
// an older copy to quit so that this one can take the port.
#include <chrono>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "common/json.h"
#include "net/http_client.h"
#include "startup/listener.h"
#include "startup/startup.h"

namespace zozuv {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kInfoBodyLimit = 65536;

// One bounded exchange with the copy on the port: `limit` for every wait and for the whole.
HttpOptions within(std::chrono::milliseconds limit) {
  HttpOptions opt;
  opt.connectTimeout = opt.readTimeout = opt.writeTimeout = opt.totalLimit = limit;
  opt.maxBody = kInfoBodyLimit;
  opt.overBody = OverBody::truncate;
  opt.maxRedirects = 0;  // a copy of ours never redirects
  return opt;
}

}  // namespace

std::string runningVersion(const std::string& baseAddress) {
  // Any status will do: a copy behind a password answers with its error, which has no version.
  auto reply = httpGet(baseAddress + "api/info", within(1500ms));
  if (!reply) return "";
  try {
    // Only the first JSON value counts; whatever follows it is not read.
    std::istringstream in(reply->body);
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
  // The reply, or its failure, makes no difference: the port tells.
  (void)httpPost(baseAddress + "api/quit", "{}", "application/json", within(3000ms));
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
