#pragma once
// The daily backup: the scheduler task, one run (archive to a temporary file, delivery,
// bookkeeping), delivery by destination with the folder's rotation, and the destination test.
// Runs exclude each other through a process-wide run lock that is never waited for.
#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"
#include "storage/types.h"

namespace zozuv {

class Monitor;

// The latest moment at or before `now` with the local clock time of "HH:MM" (hours held to
// 0-23, minutes to 0-59, a part that is no number counting as 0; no colon: 02:00).
double scheduledAt(const std::string& time, double now);
// The first such moment strictly after `now`: scheduledAt moved one calendar day on.
double nextScheduled(const std::string& time, double now);
// Whether a check at `now` starts a run: scheduling on, no success since the last due moment,
// and no attempt since then either, or the last one an hour ago or more (hourly retries).
bool dueToRun(const BackupCfg& b, double now);

// The part of an archive name that sorts archives of both kinds by time.
std::string backupSortKey(std::string_view name);
// Whether a file name is one this program gives its archives; rotation touches no other.
bool isBackupArchiveName(std::string_view name);

// Copies to folder/name through folder/name.part and a rename, then deletes the oldest of our
// own archives there beyond `keep`.
Status copyToFolder(const std::string& local, const std::string& name, const BackupCfg& b);
// Delivery by b.dest: "folder", "ftp" or "sftp".
Status sendBackup(const std::string& local, const std::string& name, const BackupCfg& b);
// Writes a small file to the destination of these (unsaved) settings.
Status TestBackupDest(const BackupCfg& b);

// One complete run; the archive's name. Fails at once when another run holds the lock.
Result<std::string> RunBackup(Monitor& mon);
// Whether a run is in progress.
bool backupBusy();

// The scheduler: the first check `first` after start, then every `every`; returns when the
// Monitor stops. Leftover temporary files of runs and restores cut short are removed first.
struct SchedulerTiming {
  std::chrono::milliseconds first{20000};
  std::chrono::milliseconds every{60000};
};
void runScheduler(Monitor& mon, SchedulerTiming timing);
void runScheduler(Monitor& mon);

}  // namespace zozuv
