// The read side of the monitoring core: dashboard, charts, events, reports, information and
// the page's stored layout. None of these changes state.
#include <arpa/inet.h>
#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "common/clock.h"
#include "common/local_ip.h"
#include "monitor/monitor.h"
#include "storage/record_json.h"
#include "web/app.h"
#include "web/routes.h"

namespace zozuv {
namespace {

// The platform the program was built for, as the page shows it.
#ifdef _WIN32
constexpr const char* kSystem = "windows";
#else
constexpr const char* kSystem = "linux";
#endif

constexpr double kMaxReportSpan = 316224000;  // 3660 days
constexpr std::int64_t kMaxSmokeBuckets = 2000;

// x truncated toward zero and held inside [lo, hi]; NaN gives lo.
std::int64_t truncClamp(double x, std::int64_t lo, std::int64_t hi) {
  if (!(x >= static_cast<double>(lo))) return lo;
  if (x >= static_cast<double>(hi)) return hi;
  return static_cast<std::int64_t>(std::trunc(x));
}

// "192.168.1.23" -> "192.168.1.0/24"; empty for anything that is not a plain IPv4 address.
std::string suggestRange(const std::string& ip) {
  in_addr a{};
  if (inet_pton(AF_INET, ip.c_str(), &a) != 1) return "";
  const auto* b = reinterpret_cast<const unsigned char*>(&a.s_addr);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + ".0/24";
}

}  // namespace

Status App::getStatus(const httplib::Request&, httplib::Response& res) {
  // Half a megabyte with a thousand targets, polled every 2 seconds by each open page: the
  // reply is written into a buffer that the connection's thread keeps, and sent from there,
  // instead of being allocated, faulted in and unmapped again on every request.
  thread_local std::string body;
  mon_.StatusText(body);
  writeJSONFrom(res, 200, body);
  return {};
}

Status App::getHistory(const httplib::Request& req, httplib::Response& res) {
  auto id = qInt(req, "id");
  if (!id) return std::unexpected(id.error());
  writeJSON(res, 200, mon_.History(*id, qFloat(req, "range", 3600)));
  return {};
}

Status App::getWall(const httplib::Request& req, httplib::Response& res) {
  // No "ids" at all means every target; a given list, even an empty one, is taken as it is.
  std::optional<std::vector<std::int64_t>> ids;
  if (req.has_param("ids")) ids = parseIdList(req.get_param_value("ids"));
  writeJSON(res, 200, mon_.Wall(ids, qFloat(req, "range", 600), qFloat(req, "since", 0)));
  return {};
}

Status App::getEvents(const httplib::Request& req, httplib::Response& res) {
  int limit = static_cast<int>(truncClamp(qFloat(req, "limit", 200), 1, 1000));
  std::int64_t id = truncClamp(qFloat(req, "id", 0), INT64_MIN, INT64_MAX);
  ojson list = ojson::array();
  for (const Event& ev : mon_.Events(limit, id)) list.push_back(eventJson(ev));
  writeJSON(res, 200, ojson{{"events", std::move(list)}});
  return {};
}

Status App::getReport(const httplib::Request& req, httplib::Response& res) {
  double now = nowF();
  double to = qFloat(req, "to", now);
  double from = qFloat(req, "from", to - 86400);
  if (from >= to || to - from > kMaxReportSpan) return fail("بازه گزارش نامعتبر است");
  std::vector<std::int64_t> ids = parseIdList(req.has_param("ids") ? req.get_param_value("ids") : "");
  ojson rows = ojson::array();
  for (const ReportRow& row : mon_.Report(ids, from, to)) rows.push_back(row.toJson());
  writeJSON(res, 200,
            ojson{{"from", onum(from)}, {"to", onum(std::min(to, now))}, {"now", onum(now)}, {"rows", std::move(rows)}});
  return {};
}

Status App::getSmoke(const httplib::Request& req, httplib::Response& res) {
  auto id = qInt(req, "id");
  if (!id) return std::unexpected(id.error());
  double now = nowF();
  double to = qFloat(req, "to", now);
  double from = qFloat(req, "from", to - 86400);
  if (!(from < to)) return fail("بازه نمودار نامعتبر است: «از» باید پیش از «تا» باشد");
  if (to - from > kMaxReportSpan) return fail("بازه نمودار بیش از حد بلند است (حداکثر ۳۶۶۰ روز)");
  std::int64_t buckets = 300;
  if (req.has_param("buckets")) {
    auto n = qInt(req, "buckets");
    if (!n || *n < 1 || *n > kMaxSmokeBuckets) return fail("تعداد بازه‌های نمودار باید از ۱ تا ۲۰۰۰ باشد");
    buckets = *n;
  }
  auto smoke = mon_.Smoke(*id, from, to, static_cast<int>(buckets));
  if (!smoke) return std::unexpected(smoke.error());
  // Each point: start, sent, lost, then the round-trip quantiles of "quantiles" (null when
  // nothing was answered).
  ojson points = ojson::array();
  for (const SmokeBucket& b : smoke->buckets) {
    ojson p = ojson::array({onum(b.start), b.sent, b.lost});
    for (double q : b.q) p.push_back(onumOrNull(q));
    points.push_back(std::move(p));
  }
  writeJSON(res, 200,
            ojson{{"id", *id}, {"from", onum(from)}, {"to", onum(to)}, {"now", onum(now)},
                  {"bucket", onum(round(3, smoke->width))}, {"quantiles", kSmokeQuantiles}, {"points", std::move(points)}});
  return {};
}

Status App::getInfo(const httplib::Request&, httplib::Response& res) {
  std::string ip = localIP();
  ojson fontNames = ojson::array();
  for (const auto& [name, path] : fonts()) fontNames.push_back(name);  // the map keeps byte order
  ojson info{{"version", kVersion}, {"system", kSystem},  {"local_ip", ip},
             {"suggest_range", suggestRange(ip)}, {"local", localOnly_}, {"fonts", std::move(fontNames)},
             {"backup_remind", mon_.remindBackup()}};
  info["autostart"] = autostartMember(localOnly_);
  writeJSON(res, 200, info);
  return {};
}

Status App::getUI(const httplib::Request&, httplib::Response& res) {
  std::string ui = mon_.UI();
  // The layout is the page's own; it goes back exactly as stored.
  if (ui.empty() || ui[0] != '{') ui = "{}";
  res.status = 200;
  res.set_content(ui, "application/json; charset=utf-8");
  setHeader(res, "Cache-Control", "no-store");
  return {};
}

}  // namespace zozuv
