// The host-list routes: the preview upload of a list file and the two template downloads.
#include <httplib.h>

#include "importers/host_list.h"
#include "importers/preview.h"
#include "importers/templates.h"
#include "monitor/monitor.h"
#include "common/text.h"
#include "web/app.h"
#include "web/routes.h"

namespace zozuv {
namespace {

constexpr std::uint64_t kMaxList = 20971520;  // 20 MiB; exactly this much is accepted

Status previewList(Monitor& mon, const httplib::Request& req, httplib::Response& res, const BodyReader& body) {
  auto bytes = body(kMaxList);
  if (!bytes) return fail("فایل بیش از حد بزرگ است (حداکثر ۲۰ مگابایت)");
  if (trimSpace(*bytes).empty()) return fail("فایل خالی است");
  std::string name = req.has_param("name") ? req.get_param_value("name") : std::string();
  auto rows = readRows(name, *bytes);
  if (!rows) return std::unexpected(rows.error());
  auto items = rowsToItems(*rows, mon.hostSet());
  if (items.empty()) return fail("هیچ دستگاهی در فایل پیدا نشد؛ ستون اول باید IP یا آدرس باشد");
  ojson list = ojson::array();
  for (const auto& item : items) list.push_back(listItemJson(item));
  writeJSON(res, 200, ojson{{"items", std::move(list)}});
  return {};
}

// Both templates in one branch, chosen by the path's ending.
Status sendTemplate(const httplib::Request& req, httplib::Response& res) {
  bool csv = req.path.ends_with(".csv");
  res.status = 200;
  if (csv) {
    res.set_content(templateCSV(), "text/csv; charset=utf-8");
    setHeader(res, "Content-Disposition", "attachment; filename=\"Zozuv-devices.csv\"");
  } else {
    res.set_content(templateXLSX(), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    setHeader(res, "Content-Disposition", "attachment; filename=\"Zozuv-devices.xlsx\"");
  }
  return {};
}

}  // namespace

void addImportListRoutes(App& app) {
  Monitor& mon = app.monitor();
  app.addUpload("/api/import/list", [&mon](const httplib::Request& req, httplib::Response& res, const BodyReader& body) {
    return previewList(mon, req, res, body);
  });
  app.addRead("/api/import/template.csv", sendTemplate);
  app.addRead("/api/import/template.xlsx", sendTemplate);
}

}  // namespace zozuv
