#include "backup/settings.h"

#include <algorithm>
#include <cmath>

#include "desktop/secret.h"
#include "monitor/monitor.h"
#include "common/text.h"

namespace zozuv {
namespace {

constexpr const char* kMsgBadDest = "مقصد پشتیبان نامعتبر است";
constexpr const char* kMsgBadTime = "ساعت پشتیبانگیری را به شکل 02:00 وارد کنید";

void setBool(const json& body, const char* key, bool& field) {
  if (auto it = body.find(key); it != body.end()) field = toBool(*it);
}

void setText(const json& body, const char* key, std::string& field) {
  if (auto it = body.find(key); it != body.end() && it->is_string())
    field = std::string(trimSpace(it->get_ref<const std::string&>()));
}

// A number truncated and held within [lo, hi]; a value that is no number keeps the field.
void setNumber(const json& body, const char* key, std::int64_t& field, std::int64_t lo, std::int64_t hi) {
  auto it = body.find(key);
  if (it == body.end()) return;
  auto v = toNumber(*it);
  if (!v || std::isnan(*v)) return;
  field = static_cast<std::int64_t>(std::clamp(std::trunc(*v), static_cast<double>(lo), static_cast<double>(hi)));
}

}  // namespace

Result<BackupCfg> editBackupSettings(const BackupCfg& stored, const json& body) {
  BackupCfg b = stored;
  if (!body.is_object()) return b;
  setBool(body, "enabled", b.enabled);
  setBool(body, "history", b.history);
  setText(body, "time", b.time);
  setText(body, "dest", b.dest);
  setText(body, "folder", b.folder);
  setText(body, "host", b.host);
  setText(body, "user", b.user);
  setText(body, "remote_dir", b.remote_dir);
  setText(body, "key_file", b.key_file);
  setNumber(body, "port", b.port, 0, 65535);
  setNumber(body, "keep", b.keep, 1, 3650);
  setNumber(body, "remind_days", b.remind_days, -1, 365);
  if (b.remind_days == 0) b.remind_days = -1;
  if (auto it = body.find("password"); it != body.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    auto sealed = protectSecret(it->get_ref<const std::string&>());
    if (!sealed) return std::unexpected(sealed.error());
    b.password = std::move(*sealed);
  }
  if (auto it = body.find("clear_password"); it != body.end() && toBool(*it)) b.password.clear();
  if (b.dest != "folder" && b.dest != "ftp" && b.dest != "sftp") return fail(kMsgBadDest);
  if (b.time.find(':') == std::string::npos) return fail(kMsgBadTime);
  return b;
}

void keepBookkeeping(BackupCfg& stored, const BackupCfg& edited, double now) {
  BackupCfg next = edited;
  next.last_run = stored.last_run;
  next.last_ok = stored.last_ok;
  next.last_error = stored.last_error;
  next.last_file = stored.last_file;
  next.last_manual = stored.last_manual;
  next.snooze = stored.snooze;
  next.created = stored.created;
  next.normalize(now);
  stored = std::move(next);
}

double snoozeUntil(const json& days, double now) {
  auto v = toNumber(days);
  double d = 1;
  if (v && !std::isnan(*v)) d = std::clamp(*v, 0.1, 30.0);
  return now + d * 86400;
}

}  // namespace zozuv
