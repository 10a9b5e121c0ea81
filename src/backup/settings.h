#pragma once
// The backup settings as the page submits them: the edited copy that the settings route
// saves and the destination test tries, and the snooze of the reminder.
#include "common/error.h"
#include "common/json.h"
#include "storage/types.h"

namespace zozuv {

// The stored settings with the body's members applied: booleans when present, texts trimmed
// when they are strings, numbers held within their bounds (port 0-65535, keep 1-3650,
// remind_days -1-365 with 0 meaning -1), a new password stored protected, clear_password
// last. Fails on an unknown destination, a time without a colon, or a password that cannot be
// protected; the stored settings are never touched.
Result<BackupCfg> editBackupSettings(const BackupCfg& stored, const json& body);

// What the settings route saves: the edited copy with the stored bookkeeping (last_run,
// last_ok, last_error, last_file, last_manual, snooze, created), normalized.
void keepBookkeeping(BackupCfg& stored, const BackupCfg& edited, double now);

// The end of a snooze of `days` days (0.1 to 30; 1 when it is no number) from now.
double snoozeUntil(const json& days, double now);

}  // namespace zozuv
