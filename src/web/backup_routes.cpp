// The routes of backups: settings, the reminder's snooze, the archive download, the status
// object with the schedule's test and run-now, and the restore upload.
#include <httplib.h>

#include "backup/archive.h"
#include "backup/settings.h"
#include "common/clock.h"
#include "common/log.h"
#include "monitor/monitor.h"
#include "web/app.h"
#include "web/routes.h"

namespace zozuv {
namespace {

void replyOK(httplib::Response& res) { writeJSON(res, 200, json{{"ok", true}}); }

std::string firstValue(const httplib::Request& req, const char* key) {
  return req.has_param(key) ? req.get_param_value(key) : std::string();
}

// The archive goes out as it is written: status and headers first, then chunks. A failure
// cuts the connection before the last chunk, so the browser shows a failed download instead
// of a complete but empty or partial file, and nothing is recorded as a backup.
Status download(Monitor& mon, const httplib::Request& req, httplib::Response& res) {
  bool history = firstValue(req, "history") == "1";
  std::string name = backupFileName(history, nowF());
  res.status = 200;
  setHeader(res, "Content-Disposition", "attachment; filename=\"" + name + "\"");
  setHeader(res, "Cache-Control", "no-store");
  res.set_chunked_content_provider("application/zip", [&mon, history](size_t, httplib::DataSink& sink) {
    auto written = writeBackup(
        mon,
        [&sink](std::string_view bytes) -> Status {
          if (!sink.write(bytes.data(), bytes.size())) return fail("the connection was closed");
          return {};
        },
        history);
    if (!written) {
      logLine("backup download: " + written.error().text);
      return false;
    }
    sink.done();
    mon.updateBackup([](BackupCfg& b) {
      b.last_manual = nowF();
      b.snooze = 0;
    });
    return true;
  });
  return {};
}

}  // namespace

void addBackupRoutes(App& app) {
  Monitor& mon = app.monitor();

  app.addAction("/api/backup/settings", [&mon](const httplib::Request&, httplib::Response& res, const PostBody& b) -> Status {
    auto edited = editBackupSettings(mon.Backup(), b.obj);
    if (!edited) return std::unexpected(edited.error());
    mon.updateBackup([&](BackupCfg& stored) { keepBookkeeping(stored, *edited, nowF()); });
    replyOK(res);
    return {};
  });

  app.addAction("/api/backup/snooze", [&mon](const httplib::Request&, httplib::Response& res, const PostBody& b) -> Status {
    double until = snoozeUntil(b.obj.contains("days") ? b.obj.at("days") : json(), nowF());
    mon.updateBackup([until](BackupCfg& stored) { stored.snooze = until; });
    replyOK(res);
    return {};
  });

  app.addRead("/api/backup/download", [&mon](const httplib::Request& req, httplib::Response& res) {
    return download(mon, req, res);
  });
}

}  // namespace zozuv
