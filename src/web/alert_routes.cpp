// The alert routes: the settings as the page sees them, saving them, and a test message sent
// at once through every channel that has recipients.
#include <httplib.h>

#include "alerts/alert_settings.h"
#include "alerts/delivery.h"
#include "common/clock.h"
#include "common/jalali.h"
#include "monitor/monitor.h"
#include "web/app.h"
#include "web/routes.h"

namespace zozuv {
namespace {

constexpr const char* kTestSubject = "آزمایش هشدار Zozuv";

json publicReply(Monitor& mon) { return json{{"alerts", alertsPublic(mon.Alerts())}}; }

// Both POST routes store the submitted settings first.
Status saveFromBody(Monitor& mon, const json& body) {
  auto cfg = alertCfgFromBody(body);
  if (!cfg) return std::unexpected(cfg.error());
  return SetAlerts(mon, std::move(*cfg));
}

}  // namespace

void addAlertRoutes(App& app) {
  Monitor& mon = app.monitor();
  app.addRead("/api/alerts", [&mon](const httplib::Request&, httplib::Response& res) -> Status {
    writeJSON(res, 200, publicReply(mon));
    return {};
  });
  app.addAction("/api/alerts", [&mon](const httplib::Request&, httplib::Response& res, const PostBody& b) -> Status {
    if (auto saved = saveFromBody(mon, b.obj); !saved) return saved;
    writeJSON(res, 200, publicReply(mon));
    return {};
  });
  app.addAction("/api/alerts/test",
                [&mon](const httplib::Request&, httplib::Response& res, const PostBody& b) -> Status {
                  if (auto saved = saveFromBody(mon, b.obj); !saved) return saved;
                  std::string text = "Zozuv — پیام آزمایشی\nاگر این پیام را میبینید، ارسال هشدار درست کار میکند.\n" +
                                     jalali(nowF(), false);
                  auto results = sendAlert(mon, kTestSubject, text, text, true);
                  if (!results) return std::unexpected(results.error());
                  writeJSON(res, 200, json(*results));
                  return {};
                });
}

}  // namespace zozuv
