#include "backup/schedule.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <vector>

#include "backup/archive.h"
#include "backup/ftp.h"
#include "backup/sftp.h"
#include "common/clock.h"
#include "common/jalali.h"
#include "common/log.h"
#include "monitor/monitor.h"
#include "common/text.h"
#include "os/local_time.h"
#include "os/random.h"
#include "storage/store.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMsgBusy = "پشتیبانگیری دیگری در حال انجام است";
constexpr const char* kMsgNoDest = "مقصد پشتیبان مشخص نیست";
constexpr const char* kMsgNoFolder = "مسیر پوشه پشتیبان را وارد کنید";
constexpr std::size_t kBuffer = 1 << 20;
constexpr double kRetry = 3600;

std::atomic<bool> running{false};

// Holds the run lock for one run; `taken` tells whether it was free.
class RunLock {
 public:
  RunLock() : taken(!running.exchange(true)) {}
  ~RunLock() {
    if (taken) running.store(false);
  }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  const bool taken;
};

int partOf(std::string_view s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() ? v : 0;
}

// Local time `days` calendar days after the day of `base` at hh:mm:00.
double atClock(double base, int days, int hh, int mm) {
  LocalDateTime t = localDateTimeOf(base);
  t.day += days;
  t.hour = hh;
  t.minute = mm;
  t.second = 0;
  return localToUnix(t).value_or(-1);
}

std::pair<int, int> clockOf(const std::string& time) {
  size_t colon = time.find(':');
  if (colon == std::string::npos) return {2, 0};
  int hh = partOf(std::string_view(time).substr(0, colon));
  int mm = partOf(std::string_view(time).substr(colon + 1));
  return {std::clamp(hh, 0, 23), std::clamp(mm, 0, 59)};
}

// Writes the archive into a new file through a buffer of kBuffer bytes.
Status writeArchiveFile(Monitor& mon, const std::string& path, bool history) {
  auto f = File::open(path, OpenFor::createNew, 0600);
  if (!f) return std::unexpected(ioError("create", path, f.error()));
  std::unique_ptr<char[]> buf(new char[kBuffer]);
  std::size_t used = 0;
  auto drain = [&]() -> Status {
    if (auto w = f->writeAll({buf.get(), used}); !w) return std::unexpected(ioError("write", path, w.error()));
    used = 0;
    return {};
  };
  auto written = writeBackup(mon, [&](std::string_view bytes) -> Status {
    while (!bytes.empty()) {
      std::size_t n = std::min(bytes.size(), kBuffer - used);
      std::memcpy(buf.get() + used, bytes.data(), n);
      used += n;
      bytes.remove_prefix(n);
      if (used == kBuffer) {
        if (auto st = drain(); !st) return st;
      }
    }
    return {};
  }, history);
  if (!written) return std::unexpected(written.error());
  if (auto st = drain(); !st) return st;
  if (auto fl = f->flush(); !fl) return std::unexpected(ioError("write", path, fl.error()));
  if (auto c = f->close(); !c) return std::unexpected(ioError("write", path, c.error()));
  return {};
}

// Copies a file's bytes into an open file.
Status copyInto(const std::string& from, File& to, const std::string& toPath) {
  auto in = File::open(from, OpenFor::read);
  if (!in) return std::unexpected(ioError("open", from, in.error()));
  std::unique_ptr<char[]> buf(new char[kBuffer]);
  for (;;) {
    auto n = in->read(buf.get(), kBuffer);
    if (!n) return std::unexpected(ioError("read", from, n.error()));
    if (*n == 0) return {};
    if (auto w = to.writeAll({buf.get(), *n}); !w) return std::unexpected(ioError("write", toPath, w.error()));
  }
}

void rotate(const std::string& folder, std::int64_t keep) {
  std::vector<std::string> ours;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    if (it->symlink_status(sec).type() != fs::file_type::regular) continue;
    std::string name = it->path().filename().string();
    if (isBackupArchiveName(name)) ours.push_back(std::move(name));
  }
  std::sort(ours.begin(), ours.end(), [](const std::string& a, const std::string& b) {
    std::string ka = backupSortKey(a), kb = backupSortKey(b);
    return ka != kb ? ka < kb : a < b;
  });
  for (std::size_t i = 0; ours.size() - i > static_cast<std::size_t>(keep); ++i) {
    std::error_code rec;
    fs::remove(fs::path(folder) / ours[i], rec);
  }
}

// Temporary files of runs and restores that a crash cut short: "backup-" or "restore-", 16
// hexadecimal digits, ".zip".
void removeLeftovers(const std::string& dataDir) {
  std::error_code ec;
  for (fs::directory_iterator it(dataDir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    for (std::string_view prefix : {"backup-", "restore-"}) {
      if (!name.starts_with(prefix) || name.size() != prefix.size() + 16 + 4 || !name.ends_with(".zip")) continue;
      std::string_view hex = std::string_view(name).substr(prefix.size(), 16);
      if (hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) continue;
      std::error_code rec;
      fs::remove(it->path(), rec);
    }
  }
}

}  // namespace

double scheduledAt(const std::string& time, double now) {
  auto [hh, mm] = clockOf(time);
  double t = atClock(now, 0, hh, mm);
  return t > now ? atClock(now, -1, hh, mm) : t;
}

double nextScheduled(const std::string& time, double now) {
  auto [hh, mm] = clockOf(time);
  return atClock(scheduledAt(time, now), 1, hh, mm);
}

bool dueToRun(const BackupCfg& b, double now) {
  if (!b.enabled) return false;
  double due = std::floor(scheduledAt(b.time, now));
  return b.last_ok < due && (b.last_run < due || now - b.last_run >= kRetry);
}

std::string backupSortKey(std::string_view name) {
  if (name.ends_with(".zip")) name.remove_suffix(4);
  size_t at = name.rfind("-backup");
  if (at == std::string_view::npos) return std::string(name);
  std::string_view key = name.substr(at + 7);
  if (key.starts_with("-devices")) key.remove_prefix(8);
  return std::string(key);
}

bool isBackupArchiveName(std::string_view name) {
  if (!name.starts_with("Zozuv-backup-") || !name.ends_with(".zip")) return false;
  name.remove_prefix(13);
  name.remove_suffix(4);
  if (name.starts_with("devices-")) name.remove_prefix(8);
  // The stamp: YYYY-MM-DD-HHMM.
  if (name.size() != 15) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    bool dash = i == 4 || i == 7 || i == 10;
    if (dash ? name[i] != '-' : (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

Status copyToFolder(const std::string& local, const std::string& name, const BackupCfg& b) {
  std::string folder(trimSpace(b.folder));
  if (folder.empty()) return fail(kMsgNoFolder);
  if (auto st = makeFolders(folder, 0755); !st) return fail(fmt::format("پوشه {} در دسترس نیست: {}", folder, st.error().text));
  if (auto readable = isReadable(local); !readable) return std::unexpected(ioError("open", local, readable.error()));
  std::string target = folder + "/" + name;
  std::string part = target + ".part";
  auto out = File::open(part, OpenFor::replace, 0666);
  if (!out) return fail(fmt::format("نوشتن در {} ممکن نشد: {}", folder, sysErrorText(out.error())));
  Status copied = copyInto(local, *out, part);
  if (copied) {
    if (auto fl = out->flush(); !fl) copied = std::unexpected(ioError("write", part, fl.error()));
  }
  if (!copied) {
    (void)out->close();
    (void)removeFile(part);
    return copied;
  }
  if (auto c = out->close(); !c) {
    (void)removeFile(part);
    return std::unexpected(ioError("write", part, c.error()));
  }
  if (auto r = replaceFile(part, target); !r) {
    (void)removeFile(part);
    return std::unexpected(ioError("rename", part, r.error()));
  }
  if (b.keep >= 1) rotate(folder, b.keep);
  return {};
}

Status sendBackup(const std::string& local, const std::string& name, const BackupCfg& b) {
  if (b.dest == "folder") return copyToFolder(local, name, b);
  if (b.dest == "ftp") return ftpUpload(local, name, b);
  if (b.dest == "sftp") return sftpUpload(local, name, b);
  return fail(kMsgNoDest);
}

Status TestBackupDest(const BackupCfg& b) {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  std::string path = (tmp / ("rud-test-" + randomHex(8) + ".txt")).string();
  {
    auto f = File::open(path, OpenFor::createNew, 0600);
    if (!f) return std::unexpected(ioError("create", path, f.error()));
    std::string text = "Zozuv backup test " + jalali(nowF(), true) + "\r\n";
    auto w = f->writeAll(text);
    if (!w) {
      (void)removeFile(path);
      return std::unexpected(ioError("write", path, w.error()));
    }
  }
  struct Remove {
    std::string p;
    ~Remove() { (void)removeFile(p); }
  } removeAtEnd{path};

  if (b.dest == "sftp") return sftpUpload(path, "Zozuv-test.txt", b);
  if (b.dest == "ftp") return ftpUpload(path, "Zozuv-test.txt", b);
  if (b.dest != "folder") return fail(kMsgNoDest);
  std::string folder(trimSpace(b.folder));
  if (folder.empty()) return fail(kMsgNoFolder);
  if (auto st = makeFolders(folder, 0755); !st) return fail("پوشه در دسترس نیست: " + st.error().text);
  std::string probe = folder + "/Zozuv-test.txt";
  {
    auto f = File::open(probe, OpenFor::replace, 0644);
    if (!f) return fail("نوشتن در پوشه ممکن نشد: " + sysErrorText(f.error()));
    auto w = f->writeAll("test");
    if (!w) return fail("نوشتن در پوشه ممکن نشد: " + sysErrorText(w.error()));
    if (auto c = f->close(); !c) return fail("نوشتن در پوشه ممکن نشد: " + sysErrorText(c.error()));
  }
  if (auto r = removeFile(probe); !r) return std::unexpected(ioError("remove", probe, r.error()));
  return {};
}

Result<std::string> RunBackup(Monitor& mon) {
  RunLock lock;
  if (!lock.taken) return fail(kMsgBusy);
  BackupCfg b = mon.Backup();
  double now = nowF();
  mon.updateBackup([now](BackupCfg& s) { s.last_run = now; });
  std::string name = backupFileName(b.history, now);
  std::string tmp = mon.store().dir() + "/backup-" + randomHex(8) + ".zip";
  Status st = writeArchiveFile(mon, tmp, b.history);
  if (st) st = sendBackup(tmp, name, b);
  (void)removeFile(tmp);
  if (!st) {
    mon.updateBackup([&](BackupCfg& s) { s.last_error = st.error().text; });
    return std::unexpected(st.error());
  }
  double end = nowF();
  mon.updateBackup([&](BackupCfg& s) {
    s.last_ok = end;
    s.last_error.clear();
    s.last_file = name;
  });
  return name;
}

bool backupBusy() { return running.load(); }

void runScheduler(Monitor& mon, SchedulerTiming timing) {
  removeLeftovers(mon.store().dir());
  auto seconds = [](std::chrono::milliseconds d) { return static_cast<double>(d.count()) / 1000; };
  if (mon.waitStop(seconds(timing.first))) return;
  for (;;) {
    if (dueToRun(mon.Backup(), nowF())) {
      if (auto r = RunBackup(mon); !r) logLine("auto backup: " + r.error().text);
    }
    if (mon.waitStop(seconds(timing.every))) return;
  }
}

void runScheduler(Monitor& mon) { runScheduler(mon, SchedulerTiming{}); }

}  // namespace zozuv
