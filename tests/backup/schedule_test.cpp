// The daily schedule: due moments, retries, the run with its bookkeeping and run lock, the
// folder destination with its rotation, the destination test and the scheduler task.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fmt/format.h>
#include <filesystem>
#include <thread>

#include "backup/schedule.h"
#include "backup/zip_check.h"
#include "common/clock.h"
#include "monitor/data_folder.h"
#include "support/wait_until.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;

// Local time of today (or days later) at hh:mm:ss.
double today(int hh, int mm, int ss = 0, int days = 0) {
  std::tm tm = localTm(nowF());
  tm.tm_mday += days;
  tm.tm_hour = hh;
  tm.tm_min = mm;
  tm.tm_sec = ss;
  tm.tm_isdst = -1;
  return static_cast<double>(std::mktime(&tm));
}

TEST(ScheduledAt, IsTheLatestMomentAtOrBeforeNow) {
  struct Case {
    const char* time;
    double now, expect;
  };
  const Case cases[] = {
      {"02:00", today(1, 30), today(2, 0, 0, -1)},
      {"02:00", today(2, 0), today(2, 0)},
      {"02:00", today(23, 0), today(2, 0)},
      {"25:70", today(23, 59, 30), today(23, 59)},
      {"no colon", today(12, 0), today(2, 0)},
      {"x:30", today(12, 0), today(0, 30)},
      {"7:5", today(6, 0), today(7, 5, 0, -1)},
  };
  for (const Case& c : cases) EXPECT_EQ(scheduledAt(c.time, c.now), c.expect) << c.time << " at " << c.now;
  EXPECT_EQ(nextScheduled("02:00", today(2, 0)), today(2, 0, 0, 1)) << "strictly after now";
  EXPECT_EQ(nextScheduled("02:00", today(1, 59)), today(2, 0));
}

TEST(DueToRun, MakesUpMissedRunsAndRetriesHourly) {
  struct Case {
    const char* what;
    double lastRun, lastOK, now;
    bool enabled, expect;
  };
  double yesterday = today(2, 0, 30, -1);
  const Case cases[] = {
      {"started at 09:00 after being off at 02:00", yesterday, yesterday + 20, today(9, 0), true, true},
      {"never ran", 0, 0, today(9, 0), true, true},
      {"scheduling off", 0, 0, today(9, 0), false, false},
      {"done today", today(2, 0, 1), today(2, 0, 40), today(9, 0), true, false},
      {"failed at 02:00:05, 03:00:04", today(2, 0, 5), yesterday, today(3, 0, 4), true, false},
      {"failed at 02:00:05, 03:00:05", today(2, 0, 5), yesterday, today(3, 0, 5), true, true},
      {"before today's time", yesterday, yesterday + 20, today(1, 59), true, false},
  };
  for (const Case& c : cases) {
    if (c.now > nowF() + 86400 * 2) continue;
    BackupCfg b;
    b.enabled = c.enabled;
    b.time = "02:00";
    b.last_run = c.lastRun;
    b.last_ok = c.lastOK;
    EXPECT_EQ(dueToRun(b, c.now), c.expect) << c.what;
  }
}

TEST(ArchiveNames, SortByStampAndOnlyOurOwnAreRecognised) {
  EXPECT_EQ(backupSortKey("Zozuv-backup-devices-1403-09-24-0200.zip"), "-1403-09-24-0200");
  EXPECT_EQ(backupSortKey("Zozuv-backup-1403-09-24-0200.zip"), "-1403-09-24-0200");
  EXPECT_EQ(backupSortKey("other.zip"), "other");
  const std::pair<const char*, bool> names[] = {
      {"Zozuv-backup-1403-09-24-0200.zip", true},
      {"Zozuv-backup-devices-1403-09-24-0200.zip", true},
      {"Zozuv-backup-1403-09-24-0200 (copy).zip", false},
      {"Zozuv-backup-keep-this.zip", false},
      {"Old-Zozuv-backup-1403-09-24-0200.zip", false},
      {"Zozuv-backup-1403-09-24-0200.zip.part", false},
      {"Zozuv-backup-14o3-09-24-0200.zip", false},
  };
  for (const auto& [name, ours] : names) EXPECT_EQ(isBackupArchiveName(name), ours) << name;
}

class ScheduleTest : public MonitorFixture {
 protected:
  void SetUp() override {
    MonitorFixture::SetUp();
    targets({{1, "Router", "10.0.0.1", true, 0}});
    reopen();
  }
  void useFolder(const std::string& folder, std::int64_t keep = 14) {
    mon->updateBackup([&](BackupCfg& b) {
      b.dest = "folder";
      b.folder = folder;
      b.keep = keep;
    });
  }
  static std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir out{"backup-dest"};
};

TEST_F(ScheduleTest, RotationKeepsTheNewestOfOurArchivesAndNothingElseIsTouched) {
  // 15 archives of both kinds, a stamp per day of month 01..15, plus files that are not ours.
  for (int d = 1; d <= 15; d++) {
    std::string stamp = fmt::format("1403-02-{:02d}-0200", d);
    spit(out / (d % 2 ? "Zozuv-backup-" + stamp + ".zip" : "Zozuv-backup-devices-" + stamp + ".zip"), "old");
  }
  const std::vector<std::string> others{"Old-Zozuv-backup-1402-01-01-0000.zip", "Zozuv-backup-1402-01-01-0000 (copy).zip",
                                        "notes.txt"};
  for (const auto& o : others) spit(out / o, "mine");
  fs::create_directories(out / "Zozuv-backup-1401-01-01-0000.zip");
  spit(out / "local.zip", "new archive bytes");
  BackupCfg b;
  b.folder = "  " + out.str() + "  ";
  b.keep = 14;
  ASSERT_TRUE(copyToFolder(out / "local.zip", "Zozuv-backup-1403-03-01-0200.zip", b));
  auto names = listing(out.str());
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [&](const std::string& n) { return isBackupArchiveName(n) && fs::is_regular_file(out / n); }),
            14);
  EXPECT_FALSE(fs::exists(out / "Zozuv-backup-1403-02-01-0200.zip"));
  EXPECT_FALSE(fs::exists(out / "Zozuv-backup-devices-1403-02-02-0200.zip"));
  EXPECT_TRUE(fs::exists(out / "Zozuv-backup-1403-02-03-0200.zip"));
  EXPECT_EQ(slurp(out / "Zozuv-backup-1403-03-01-0200.zip"), "new archive bytes");
  for (const auto& o : others) EXPECT_TRUE(fs::exists(out / o)) << o;
  EXPECT_TRUE(fs::is_directory(out / "Zozuv-backup-1401-01-01-0000.zip"));
  for (const auto& n : names) EXPECT_FALSE(n.ends_with(".part")) << n;
}

TEST_F(ScheduleTest, FolderMessages) {
  spit(out / "a-file", "x");
  BackupCfg b;
  b.folder = " ";
  EXPECT_EQ(copyToFolder(out / "a-file", "n.zip", b).error().text, "مسیر پوشه پشتیبان را وارد کنید");
  b.folder = out / "a-file/sub";
  EXPECT_TRUE(copyToFolder(out / "a-file", "n.zip", b).error().text.starts_with("پوشه " + b.folder + " در دسترس نیست: "));
  b.dest = "smb";
  EXPECT_EQ(sendBackup(out / "a-file", "n.zip", b).error().text, "مقصد پشتیبان مشخص نیست");
}

TEST_F(ScheduleTest, ARunDeliversTheArchiveAndKeepsItsBookkeeping) {
  useFolder(out / "nested/backups");
  double before = nowF();
  auto name = RunBackup(*mon);
  ASSERT_TRUE(name) << name.error().text;
  EXPECT_TRUE(isBackupArchiveName(*name)) << *name;
  EXPECT_TRUE(name->starts_with("Zozuv-backup-devices-")) << "without history";
  std::string path = out / ("nested/backups/" + *name);
  EXPECT_EQ(testing::unzipTest(path), "");
  BackupCfg b = mon->Backup();
  EXPECT_GE(b.last_run, before);
  EXPECT_GE(b.last_ok, b.last_run);
  EXPECT_EQ(b.last_file, *name);
  EXPECT_EQ(b.last_error, "");
  EXPECT_EQ(b.last_manual, 0) << "an automatic backup does not count as a download";
  EXPECT_EQ(data.loadConfig().backup.last_file, *name) << "saved";
  for (const auto& e : fs::directory_iterator(data.dir.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("backup-")) << "temporary archive left: " << e.path();

  // A failure is recorded and the last success kept.
  spit(out / "blocker", "x");
  useFolder(out / "blocker/sub");
  auto failed = RunBackup(*mon);
  ASSERT_FALSE(failed);
  BackupCfg after = mon->Backup();
  EXPECT_EQ(after.last_error, failed.error().text);
  EXPECT_EQ(after.last_ok, b.last_ok);
  EXPECT_EQ(after.last_file, *name);
  EXPECT_GT(after.last_run, b.last_run);
}

TEST_F(ScheduleTest, ASecondRunFailsAtOnceAndChangesNoBookkeeping) {
  // An FTP destination that accepts connections but never greets holds the first run.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  mon->updateBackup([&](BackupCfg& b) {
    b.dest = "ftp";
    b.host = "127.0.0.1";
    b.port = ntohs(a.sin_port);
  });
  std::thread first([&] { (void)RunBackup(*mon); });
  // Busy, and past the first bookkeeping of its own (the start time).
  ASSERT_TRUE(waitUntil([&] { return backupBusy() && mon->Backup().last_run > 0; }));
  BackupCfg during = mon->Backup();
  auto second = RunBackup(*mon);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "پشتیبانگیری دیگری در حال انجام است");
  EXPECT_EQ(mon->Backup(), during);
  // Accepting and hanging up ends the first run.
  ASSERT_TRUE(waitUntil([&] {
    int c = ::accept(listener, nullptr, nullptr);
    if (c >= 0) ::close(c);
    return c >= 0;
  }));
  first.join();
  ::close(listener);
  EXPECT_FALSE(backupBusy());
  EXPECT_TRUE(mon->Backup().last_error.starts_with("سرور FTP پاسخ نداد: ")) << mon->Backup().last_error;
}

TEST_F(ScheduleTest, TheSchedulerRunsWhenDueLogsFailuresAndEndsWithTheMonitor) {
  spit(data.path("backup-0123456789abcdef.zip"), "left by a crash");
  spit(data.path("restore-fedcba9876543210.zip"), "left by a crash");
  spit(data.path("backup-notes.zip"), "the user's");
  useFolder(out.str());
  mon->updateBackup([](BackupCfg& b) {
    b.enabled = true;
    b.history = true;
    b.time = "00:00";
  });
  std::thread task([&] { runScheduler(*mon, {std::chrono::milliseconds(10), std::chrono::milliseconds(20)}); });
  EXPECT_TRUE(waitUntil([&] { return !mon->Backup().last_file.empty(); }));
  std::string file = mon->Backup().last_file;
  EXPECT_TRUE(file.starts_with("Zozuv-backup-1")) << file;
  EXPECT_TRUE(fs::exists(out / file));
  EXPECT_FALSE(fs::exists(data.path("backup-0123456789abcdef.zip")));
  EXPECT_FALSE(fs::exists(data.path("restore-fedcba9876543210.zip")));
  EXPECT_TRUE(fs::exists(data.path("backup-notes.zip")));

  // Due again (as on the next day) with a broken destination: logged with "auto backup:".
  mon->updateBackup([](BackupCfg& b) {
    b.last_ok = 0;
    b.last_run = 0;
    b.folder = "";
  });
  EXPECT_TRUE(waitUntil([&] { return data.log().find("auto backup: مسیر پوشه پشتیبان را وارد کنید") != std::string::npos; }))
      << data.log();
  mon->Stop();
  task.join();
}

TEST_F(ScheduleTest, TheDestinationTestWritesAndRemovesItsFile) {
  BackupCfg b;
  b.dest = "folder";
  b.folder = out / "made/by/test";
  ASSERT_TRUE(TestBackupDest(b));
  EXPECT_TRUE(fs::is_directory(out / "made/by/test"));
  EXPECT_TRUE(fs::is_empty(out / "made/by/test"));
  struct Case {
    std::string dest, folder, prefix;
  };
  spit(out / "file", "x");
  const Case cases[] = {
      {"folder", "", "مسیر پوشه پشتیبان را وارد کنید"},
      {"folder", out / "file/sub", "پوشه در دسترس نیست: "},
      {"smb", out.str(), "مقصد پشتیبان مشخص نیست"},
      {"ftp", "", "آدرس سرور FTP را وارد کنید"},
      {"sftp", "", "آدرس سرور و نام کاربری SFTP را وارد کنید"},
  };
  for (const Case& c : cases) {
    b.dest = c.dest;
    b.folder = c.folder;
    auto st = TestBackupDest(b);
    ASSERT_FALSE(st) << c.dest << " " << c.folder;
    EXPECT_TRUE(st.error().text.starts_with(c.prefix)) << st.error().text;
  }
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("rud-test-")) << e.path();
}

}  // namespace
}  // namespace zozuv
