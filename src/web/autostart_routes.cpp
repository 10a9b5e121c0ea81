// Start at log-on from the page: the switch's route and its member of "/api/info". Only the
// user at this computer may change it.
#include <httplib.h>

#include "desktop/autostart.h"
#include "monitor/monitor.h"
#include "web/app.h"
#include "web/routes.h"

namespace zozuv {

ojson autostartMember(bool localOnly) {
  if (!localOnly) return nullptr;
  AutostartState st = autostartState();
  if (!st.known) return nullptr;
  return st.on;
}

void addAutostartRoutes(App& app) {
  bool localOnly = app.localOnly();
  app.addAction("/api/autostart", [localOnly](const httplib::Request&, httplib::Response& res, const PostBody& b) -> Status {
    if (!localOnly) return fail("این تنظیم فقط روی همان کامپیوتر ممکن است");
    bool on = b.obj.contains("on") && toBool(b.obj.at("on"));
    if (auto st = setAutostart(on); !st) return fail("تغییر اجرای خودکار ممکن نشد: " + st.error().text);
    writeJSON(res, 200, json{{"ok", true}});
    return {};
  });
}

}  // namespace zozuv
