// The backup archive, written by writeBackup and read back by Python's zipfile and unzip.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <fstream>

#include "backup/archive.h"
#include "backup/zip_check.h"
#include "common/clock.h"
#include "common/jalali.h"
#include "monitor/data_folder.h"
#include "support/time_zone.h"

namespace zozuv {
namespace {

using testing::pythonZip;
using testing::unzipTest;
using testing::ZipListing;

class ArchiveTest : public MonitorFixture {
 protected:
  // Three targets placed out of id order, secrets in both settings groups, two events.
  void SetUp() override {
    ConfigFile cf;
    cf.next_id = 12;
    cf.targets = {{3, "Router", "10.0.0.1", true, 2}, {7, "NAS", "nas.lan", false, 1}, {11, "Cam", "10.0.0.9", true, 0}};
    cf.cfg = {5, 1500, 4, 90};
    cf.ui = R"({"layout":{"3":[1,2,3,4]},"mode":"free"})";
    cf.backup.password = "dpapi:c2VjcmV0LWJhY2t1cA==";
    cf.backup.folder = "/srv/backups";
    cf.backup.enabled = true;
    cf.alerts.smtp.password = "dpapi:c2VjcmV0LXNtdHA=";
    cf.alerts.smtp.host = "mail.example";
    cf.alerts.emails = {"a@example"};
    data.writeConfig(cf);
    events({{1, 3, "Router", "10.0.0.1", 1734000000.25, "down", 0}, {2, 3, "Router", "10.0.0.1", 1734000600.5, "up", 600.25}});
    MonitorFixture::reopen();
  }

  ZipListing write(bool history, double* before = nullptr) {
    std::string path = data.path("out.zip");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (before) *before = nowF();
    auto n = writeBackup(*mon, [&](std::string_view b) -> Status {
      out.write(b.data(), static_cast<std::streamsize>(b.size()));
      return {};
    }, history);
    out.close();
    EXPECT_TRUE(n) << n.error().text;
    EXPECT_EQ(n.value_or(-1), 3);
    EXPECT_EQ(unzipTest(path), "");
    ZipListing l = pythonZip(path);
    EXPECT_TRUE(l.readable) << l.error;
    EXPECT_EQ(l.badEntry, "");
    return l;
  }

  static std::vector<std::string> names(const ZipListing& l) {
    std::vector<std::string> n;
    for (const auto& e : l.entries) n.push_back(e.name);
    return n;
  }
};

TEST_F(ArchiveTest, WithoutHistoryHoldsManifestConfigAndEventsDeflatedAndDatedAtTheStart) {
  data.writeSamples(3, {{nowF() - 60, 1.5f}});  // present on disk, absent from this archive
  double before = 0;
  ZipListing l = write(false, &before);
  ASSERT_EQ(names(l), (std::vector<std::string>{"manifest.json", "config.json", "events.jsonl"}));

  json manifest = json::parse(l.entries[0].data);
  double created = manifest["created"].get<double>();
  EXPECT_GE(created, std::floor(before));
  EXPECT_LE(created, nowF());
  EXPECT_EQ(l.entries[0].data, "{\n  \"app\": \"Zozuv\",\n  \"created\": " + std::to_string(static_cast<long long>(created)) +
                                   ",\n  \"created_jalali\": \"" + jalali(created, true) +
                                   "\",\n  \"history\": false,\n  \"targets\": 3,\n  \"version\": \"3.8\"\n}");

  std::tm tm = localTm(created);
  // DOS times have two-second steps.
  std::vector<int> dos{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec / 2 * 2};
  for (const auto& e : l.entries) {
    EXPECT_EQ(e.method, 8) << e.name << " is not deflated";
    EXPECT_EQ(e.date, dos) << e.name;
  }
}

TEST_F(ArchiveTest, ConfigHoldsTheTargetsInDisplayOrderAndNoSecretAtAll) {
  ZipListing l = write(false);
  const std::string& text = l.entries.at(1).data;
  for (const char* secret : {"dpapi:", "c2VjcmV0", "/srv/backups", "mail.example", "a@example"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " leaked into the archive";
  auto cf = decodeConfig(text);
  ASSERT_TRUE(cf) << cf.error().text;
  EXPECT_EQ(cf->next_id, 12);
  ASSERT_EQ(cf->targets.size(), 3u);
  // Display order: ascending order, then id (order 0 first).
  EXPECT_EQ(cf->targets[0], (Target{11, "Cam", "10.0.0.9", true, 0}));
  EXPECT_EQ(cf->targets[1], (Target{7, "NAS", "nas.lan", false, 1}));
  EXPECT_EQ(cf->targets[2], (Target{3, "Router", "10.0.0.1", true, 2}));
  EXPECT_EQ(cf->cfg, (Cfg{5, 1500, 4, 90}));
  EXPECT_EQ(json::parse(cf->ui), json::parse(R"({"layout":{"3":[1,2,3,4]},"mode":"free"})"));
  EXPECT_EQ(cf->backup, BackupCfg{});
  EXPECT_EQ(cf->alerts, AlertCfg{});
  // The same layout as the data folder's own file: two-space indent.
  EXPECT_EQ(text, encodeConfig(*cf));
}

TEST_F(ArchiveTest, EventsAreTheHeldOnesOneCompactLineEach) {
  ZipListing l = write(false);
  EXPECT_EQ(l.entries.at(2).data,
            "{\"id\":1,\"target_id\":3,\"name\":\"Router\",\"host\":\"10.0.0.1\",\"ts\":1734000000.25,\"kind\":\"down\",\"duration\":0}\n"
            "{\"id\":2,\"target_id\":3,\"name\":\"Router\",\"host\":\"10.0.0.1\",\"ts\":1734000600.5,\"kind\":\"up\",\"duration\":600.25}\n");
}

TEST_F(ArchiveTest, HistoryAddsEachDaysSampleFilesInNameOrderCutToWholeRecords) {
  // Two days, files written out of name order; one file with a torn last record.
  std::string a = std::string(24, 'a'), b = std::string(36, 'b'), torn = std::string(25, 't');
  data.write("samples/2024-12-15/3.bin", a);
  data.write("samples/2024-12-14/7.bin", b);
  data.write("samples/2024-12-14/11.bin", torn);
  // Strays: a file in the samples folder itself, another kind of file, a deeper folder.
  data.write("samples/5.bin", std::string(12, 's'));
  data.write("samples/2024-12-14/notes.txt", "x");
  data.write("samples/2024-12-14/old/3.bin", std::string(12, 'o'));
  data.write("samples/2024-12-14/3.bin.tmp", std::string(12, 'p'));
  ZipListing l = write(true);
  ASSERT_EQ(names(l), (std::vector<std::string>{"manifest.json", "config.json", "events.jsonl",
                                                 "samples/2024-12-14/11.bin", "samples/2024-12-14/7.bin",
                                                 "samples/2024-12-15/3.bin"}));
  EXPECT_EQ(l.entries[3].data, std::string(24, 't'));
  EXPECT_EQ(l.entries[4].data, b);
  EXPECT_EQ(l.entries[5].data, a);
  EXPECT_TRUE(json::parse(l.entries[0].data)["history"].get<bool>());
  for (const auto& e : l.entries) EXPECT_EQ(e.method, 8) << e.name;
}

TEST_F(ArchiveTest, TheSinksErrorEndsTheWritingWithThatError) {
  auto n = writeBackup(*mon, [](std::string_view) -> Status { return fail("disk full"); }, false);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text, "disk full");
}

TEST(BackupFileName, NamesBothKindsByThePersianStampOfLocalTime) {
  testing::TimeZone tehran("<+0330>-3:30");
  const double t = 1735732800.5;  // 2025-01-01 12:00:00.5 UTC, 15:30 in Tehran: 12 Dey 1403
  EXPECT_EQ(backupFileName(true, t), "Zozuv-backup-1403-10-12-1530.zip");
  EXPECT_EQ(backupFileName(false, t), "Zozuv-backup-devices-1403-10-12-1530.zip");
}

}  // namespace
}  // namespace zozuv
