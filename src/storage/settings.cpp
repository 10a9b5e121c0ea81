// The fill-in and limits of the stored settings records.
#include <algorithm>

#include "storage/types.h"

namespace zozuv {
namespace {

// 0 takes the default; anything else is held inside [lo, hi], so a negative value becomes lo.
std::int64_t settle(std::int64_t v, std::int64_t def, std::int64_t lo, std::int64_t hi) {
  if (v == 0) v = def;
  return std::clamp(v, lo, hi);
}

}  // namespace

void Cfg::normalize() {
  interval = settle(interval, kDefaultCfg.interval, 1, 300);
  timeout_ms = settle(timeout_ms, kDefaultCfg.timeout_ms, 200, 5000);
  fail_threshold = settle(fail_threshold, kDefaultCfg.fail_threshold, 1, 20);
  retention_days = settle(retention_days, kDefaultCfg.retention_days, 1, 3650);
}

void BackupCfg::normalize(double now) {
  if (time.empty()) time = "02:00";
  if (dest.empty()) dest = "folder";
  if (keep < 1) keep = 14;
  if (remind_days == 0) remind_days = 7;
  if (created == 0) created = now;
}

bool BackupCfg::remindAt(double now) const {
  if (remind_days < 0 || now < snooze) return false;
  return now - std::max(last_manual, created) > static_cast<double>(remind_days) * 86400;
}

}  // namespace zozuv
