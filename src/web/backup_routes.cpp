// The routes of backups: settings, the reminder's snooze, the archive download, the status
// object with the schedule's test and run-now, and the restore upload.
#include <httplib.h>

#include <cstdio>
#include <fstream>

#include "backup/archive.h"
#include "backup/restore.h"
#include "backup/schedule.h"
#include "backup/settings.h"
#include "backup/sftp.h"
#include "jobs/job.h"
#include "jobs/worker.h"
#include "common/clock.h"
#include "common/log.h"
#include "monitor/monitor.h"
#include "os/random.h"
#include "storage/store.h"
#include "web/app.h"
#include "web/routes.h"

namespace zozuv {
namespace {

constexpr std::uint64_t kMaxRestore = 4294967296ull;  // 4 GiB; exactly this much is accepted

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

// The upload goes to a file in the data folder (never whole into memory) and is restored from
// there by a job; the file is removed when the job ends.
Status restoreFile(Monitor& mon, const httplib::Request& req, httplib::Response& res, const BodyReader& body) {
  std::string path = mon.store().dir() + "/restore-" + randomHex(8) + ".zip";
  auto size = body.toFile(path, kMaxRestore);
  if (!size) {
    if (size.error().text == kBodyTooLong) return fail("فایل پشتیبان بیش از حد بزرگ است");
    return fail("دریافت فایل پشتیبان ممکن نشد");
  }
  char magic[2] = {0, 0};
  {
    std::ifstream in(path, std::ios::binary);
    in.read(magic, 2);
  }
  if (*size == 0) {
    std::remove(path.c_str());
    return fail("دریافت فایل پشتیبان ممکن نشد");
  }
  if (*size < 2 || magic[0] != 'P' || magic[1] != 'K') {
    std::remove(path.c_str());
    return fail("این فایل، پشتیبان Zozuv نیست (باید فایل zip باشد)");
  }
  RestoreOpts opts;
  opts.Replace = firstValue(req, "replace") == "1";
  opts.Settings = firstValue(req, "settings") != "0";
  auto job = newJob("restore", 1);
  startWorker(job, [&mon, job, path, opts] {
    auto result = Restore(mon, path, opts, [&job](std::int64_t done, std::int64_t total) {
      std::lock_guard lock(job->mu);
      job->done = done;
      job->Total = total;
    });
    std::remove(path.c_str());
    job->settle(result ? Result<json>(json(*result)) : std::unexpected(result.error()));
  });
  writeJSON(res, 200, json{{"id", job->ID}});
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

  app.addRead("/api/backup", [&mon](const httplib::Request&, httplib::Response& res) -> Status {
    BackupCfg cfg = mon.Backup();
    bool hasPassword = !cfg.password.empty();
    cfg.password.clear();
    double now = nowF();
    ojson status = ojson::object();
    status["cfg"] = encodeBackup(cfg);
    status["has_password"] = hasPassword;
    status["remind"] = mon.remindBackup();
    status["next"] = static_cast<std::int64_t>(nextScheduled(cfg.time, now));
    status["scp"] = !findSSHTool("scp").empty();
    status["busy"] = backupBusy();
    writeJSON(res, 200, status);
    return {};
  });

  app.addAction("/api/backup/test", [&mon](const httplib::Request&, httplib::Response& res, const PostBody& b) -> Status {
    auto edited = editBackupSettings(mon.Backup(), b.obj);
    if (!edited) return std::unexpected(edited.error());
    if (auto st = TestBackupDest(*edited); !st) return st;
    replyOK(res);
    return {};
  });

  app.addAction("/api/backup/run", [&mon](const httplib::Request&, httplib::Response& res, const PostBody&) -> Status {
    auto job = newJob("backup", 1);
    startWorker(job, [&mon, job] {
      auto name = RunBackup(mon);
      job->settle(name ? Result<json>(json{{"file", *name}}) : std::unexpected(name.error()));
    });
    writeJSON(res, 200, json{{"id", job->ID}});
    return {};
  });

  app.addUpload("/api/backup/restore", [&mon](const httplib::Request& req, httplib::Response& res, const BodyReader& body) {
    return restoreFile(mon, req, res, body);
  });
}

}  // namespace zozuv
