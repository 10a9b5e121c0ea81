// The action side of the monitoring core: the checks every POST goes through, and the routes
// for targets, settings, the page's layout and the exit of the program.
#include <httplib.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "common/log.h"
#include "monitor/monitor.h"
#include "common/text.h"
#include "storage/record_json.h"
#include "web/app.h"
#include "web/messages.h"

namespace zozuv {
namespace {

constexpr std::uint64_t kMaxJsonBody = 1048576;
constexpr size_t kMaxUI = 200000;
constexpr size_t kMaxAddItems = 2000;
constexpr size_t kMaxReorderIds = 5000;
constexpr const char* kMsgNoHost = "آدرس دستگاه را وارد کنید";

// The host[:port] of an Origin URL as written, without any user part; empty when it has none.
std::string originHost(std::string_view origin) {
  size_t sep = origin.find("://");
  if (sep == std::string_view::npos || sep == 0) return "";
  for (char c : origin.substr(0, sep)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
  }
  std::string_view rest = origin.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return std::string(authority);
}

// Requests sent by another web site carry its Origin; those without one (programs, same-origin
// navigation) pass.
bool sameOrigin(const httplib::Request& req) {
  std::string origin = wholeHeader(req, "Origin");
  if (origin.empty()) return true;
  // No browser sends control bytes here; a NUL would end the text early wherever it is read
  // as a C string.
  for (unsigned char c : origin) {
    if (c < ' ' || c == 0x7f) return false;
  }
  std::string host = originHost(origin);
  return !host.empty() && host == wholeHeader(req, "Host");
}

std::string_view trimJsonBlanks(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// A member as text: absent or null is empty; another type does not fit.
std::optional<std::string> textMember(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// {"items": [{"host": "...", "name": "..."}, ...]}; nothing when any part has the wrong type.
std::optional<std::vector<AddItem>> addItems(const json& body) {
  std::vector<AddItem> items;
  auto it = body.find("items");
  if (it == body.end() || it->is_null()) return items;
  if (!it->is_array()) return std::nullopt;
  for (const json& e : *it) {
    if (e.is_null()) {
      items.push_back({});
      continue;
    }
    if (!e.is_object()) return std::nullopt;
    auto host = textMember(e, "host");
    auto name = textMember(e, "name");
    if (!host || !name) return std::nullopt;
    items.push_back({std::move(*host), std::move(*name)});
  }
  return items;
}

// {"ids": [1, 2, ...]}, whole numbers only; nothing when any part has the wrong type.
std::optional<std::vector<std::int64_t>> reorderIds(const json& body) {
  std::vector<std::int64_t> ids;
  auto it = body.find("ids");
  if (it == body.end() || it->is_null()) return ids;
  if (!it->is_array()) return std::nullopt;
  for (const json& e : *it) {
    if (e.is_null()) {
      ids.push_back(0);
    } else if (e.is_number_unsigned()) {
      if (e.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      ids.push_back(static_cast<std::int64_t>(e.get<std::uint64_t>()));
    } else if (e.is_number_integer()) {
      ids.push_back(e.get<std::int64_t>());
    } else {
      return std::nullopt;
    }
  }
  return ids;
}

// The body's "id" as a target id; a value past any id becomes 0, which names no target.
Result<std::int64_t> idMember(const json& body) {
  auto it = body.find("id");
  auto n = toNumber(it == body.end() ? json() : *it);
  if (!n) return fail(kMsgBadRequest);
  if (!std::isfinite(*n) || std::fabs(*n) >= 9.2e18) return 0;
  return static_cast<std::int64_t>(std::trunc(*n));
}

// The stop of the program: a log line, the monitor stopped, then the end with exit code 0.
void stopWith(std::string_view why, const std::function<void()>& quit, const std::function<void(int)>& exitFn) {
  logLine("stop: " + std::string(why));
  if (quit) quit();
  exitFn(0);
}

}  // namespace

Status App::post(const httplib::Request& req, httplib::Response& res, const BodyReader& body) {
  if (!sameOrigin(req)) {
    writeJSON(res, 403, json{{"error", "forbidden"}});
    return {};
  }
  if (auto it = uploadRoutes_.find(req.path); it != uploadRoutes_.end()) return it->second(req, res, body);
  if (!req.get_header_value("Content-Type").starts_with("application/json")) return fail("bad request");
  auto raw = body(kMaxJsonBody);
  if (!raw) return fail("bad request");
  PostBody b{std::move(*raw), json()};
  std::string_view text = trimJsonBlanks(b.raw);
  // A deeply nested body would exhaust the stack wherever the value is later written or walked.
  if (nestedDeeperThan(text, kMaxJsonDepth)) return fail(kMsgBadRequest);
  b.obj = json::parse(text.empty() ? std::string_view("{}") : text, nullptr, false);
  if (!b.obj.is_object()) return fail(kMsgBadRequest);
  auto route = actionRoutes_.find(req.path);
  if (route == actionRoutes_.end()) {
    writeJSON(res, 404, json{{"error", "not found"}});
    return {};
  }
  return route->second(req, res, b);
}

Status App::postTargetsAdd(const httplib::Request&, httplib::Response& res, const PostBody& b) {
  auto items = addItems(b.obj);
  if (!items || items->empty() || items->size() > kMaxAddItems) return fail(kMsgNoHost);
  auto added = mon_.Add(std::move(*items));
  if (!added) return std::unexpected(added.error());
  writeJSON(res, 200, json{{"added", *added}});
  return {};
}

Status App::postTargetsUpdate(const httplib::Request&, httplib::Response& res, const PostBody& b) {
  auto id = idMember(b.obj);
  if (!id) return std::unexpected(id.error());
  if (auto st = mon_.Update(*id, b.obj); !st) return st;
  replyOK(res);
  return {};
}

Status App::postTargetsDelete(const httplib::Request&, httplib::Response& res, const PostBody& b) {
  auto id = idMember(b.obj);
  if (!id) return std::unexpected(id.error());
  mon_.Remove(*id);
  replyOK(res);
  return {};
}

Status App::postTargetsReorder(const httplib::Request&, httplib::Response& res, const PostBody& b) {
  auto ids = reorderIds(b.obj);
  if (!ids || ids->size() > kMaxReorderIds) return fail(kMsgBadRequest);
  mon_.Reorder(*ids);
  replyOK(res);
  return {};
}

Status App::postSettings(const httplib::Request&, httplib::Response& res, const PostBody& b) {
  auto cfg = mon_.SetCfg(b.obj);
  if (!cfg) return std::unexpected(cfg.error());
  writeJSON(res, 200, ojson{{"cfg", cfgJson(*cfg)}});
  return {};
}

Status App::postUI(const httplib::Request&, httplib::Response& res, const PostBody& b) {
  if (b.raw.size() > kMaxUI) return fail("چیدمان بیش از حد بزرگ است");
  // Blanks around the object are dropped so that the stored layout always starts with "{"
  // and is handed back on the next read.
  std::string_view text = trimJsonBlanks(b.raw);
  mon_.SetUI(text.empty() ? "{}" : std::string(text));
  replyOK(res);
  return {};
}

Status App::postQuit(const httplib::Request&, httplib::Response& res, const PostBody&) {
  if (!localOnly_) return fail("خروج فقط روی همان کامپیوتر ممکن است");
  replyOK(res);
  setHeader(res, "Connection", "close");
  // The reply goes out when this handler returns; the exit waits long enough for it.
  // The task holds copies, so it does not depend on the App still being there.
  std::thread([quit = quit_, exitFn = exit_] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stopWith("exit route", quit, exitFn);
  }).detach();
  return {};
}

void App::stop(std::string_view why) { stopWith(why, quit_, exit_); }

}  // namespace zozuv
