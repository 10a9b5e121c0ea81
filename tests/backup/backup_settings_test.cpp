// The backup settings as submitted by the page, their defaults, the reminder and its snooze.
#include <gtest/gtest.h>

#include <cstdlib>

#include "backup/settings.h"
#include "desktop/secret.h"
#include "monitor/data_folder.h"

namespace zozuv {
namespace {

// Passwords are protected with a key of the test's own, never the user's.
class BackupSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", (home.str()).c_str(), 1);
  }
  void TearDown() override {
    if (saved) ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }

  static BackupCfg stored() {
    BackupCfg b;
    b.normalize(1000);
    b.folder = "/keep/me";
    b.port = 2121;
    b.password = "dpapi:b2xk";
    return b;
  }

  TempDir home{"backup-settings"};
  std::optional<std::string> saved;
};

TEST_F(BackupSettingsTest, MembersAreAppliedWithinTheirBounds) {
  struct Case {
    const char* body;
    std::function<void(const BackupCfg&)> check;
  };
  const Case cases[] = {
      {R"({"keep":0,"remind_days":0,"port":70000})",
       [](const BackupCfg& b) {
         EXPECT_EQ(b.keep, 1);
         EXPECT_EQ(b.remind_days, -1);
         EXPECT_EQ(b.port, 65535);
       }},
      {R"({"keep":"99999","remind_days":-5,"port":-3})",
       [](const BackupCfg& b) {
         EXPECT_EQ(b.keep, 3650);
         EXPECT_EQ(b.remind_days, -1);
         EXPECT_EQ(b.port, 0);
       }},
      {R"({"keep":"abc","port":null,"remind_days":14.9})",
       [](const BackupCfg& b) {
         EXPECT_EQ(b.keep, 14);
         EXPECT_EQ(b.port, 2121);
         EXPECT_EQ(b.remind_days, 14);
       }},
      {R"({"folder":"  /new/place  ","host":"","user":5,"dest":" ftp ","time":"03:30"})",
       [](const BackupCfg& b) {
         EXPECT_EQ(b.folder, "/new/place");
         EXPECT_EQ(b.host, "");
         EXPECT_EQ(b.user, "");
         EXPECT_EQ(b.dest, "ftp");
         EXPECT_EQ(b.time, "03:30");
       }},
      {R"({"enabled":"1","history":1})",
       [](const BackupCfg& b) {
         EXPECT_TRUE(b.enabled);
         EXPECT_TRUE(b.history);
       }},
      {R"({})",
       [](const BackupCfg& b) { EXPECT_EQ(b, stored()); }},
      {R"({"password":""})", [](const BackupCfg& b) { EXPECT_EQ(b.password, "dpapi:b2xk"); }},
      {R"({"password":"new one","clear_password":true})", [](const BackupCfg& b) { EXPECT_EQ(b.password, ""); }},
      {R"({"password":" p w "})",
       [](const BackupCfg& b) {
         EXPECT_TRUE(b.password.starts_with("dpapi:")) << b.password;
         EXPECT_EQ(unprotectSecret(b.password), " p w ");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto b = editBackupSettings(stored(), json::parse(c.body));
    ASSERT_TRUE(b) << b.error().text;
    c.check(*b);
  }
}

TEST_F(BackupSettingsTest, RefusedWithTheProgramsMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"dest":"smb"})", "مقصد پشتیبان نامعتبر است"},
      {R"({"dest":""})", "مقصد پشتیبان نامعتبر است"},
      {R"({"time":"0200"})", "ساعت پشتیبانگیری را به شکل 02:00 وارد کنید"},
  };
  for (const auto& [body, message] : cases) {
    auto b = editBackupSettings(stored(), json::parse(body));
    ASSERT_FALSE(b) << body;
    EXPECT_EQ(b.error().text, message);
  }
}

TEST(BackupBookkeeping, SavingKeepsWhatTheRunsAndDownloadsRecorded) {
  BackupCfg st;
  st.last_run = 1, st.last_ok = 2, st.last_error = "e", st.last_file = "f", st.last_manual = 3, st.snooze = 4,
  st.created = 5;
  BackupCfg edited;
  edited.folder = "/x";
  edited.keep = 0;
  keepBookkeeping(st, edited, 99);
  EXPECT_EQ(st.folder, "/x");
  EXPECT_EQ(st.keep, 14);
  EXPECT_EQ(st.time, "02:00");
  EXPECT_EQ(st.dest, "folder");
  EXPECT_EQ(std::tie(st.last_run, st.last_ok, st.last_error, st.last_file, st.last_manual, st.snooze, st.created),
            std::make_tuple(1.0, 2.0, std::string("e"), std::string("f"), 3.0, 4.0, 5.0));
}

TEST(BackupSnooze, DaysHeldBetweenATenthAndThirty) {
  const std::pair<json, double> cases[] = {{100, 30}, {0, 0.1}, {"abc", 1}, {json(), 1}, {"2.5", 2.5}, {-4, 0.1}};
  for (const auto& [days, expect] : cases) EXPECT_DOUBLE_EQ(snoozeUntil(days, 1000), 1000 + expect * 86400) << days;
}

TEST(BackupReminder, CountsFromTheLaterOfDownloadAndCreation) {
  const double day = 86400, t0 = 1.7e9;
  struct Case {
    const char* what;
    std::int64_t remind;
    double manual, snooze, now;
    bool expect;
  };
  const Case cases[] = {
      {"fresh, seventh day", 7, 0, 0, t0 + 7 * day, false},
      {"fresh, eighth day", 7, 0, 0, t0 + 7 * day + 1, true},
      {"never", -1, 0, 0, t0 + 900 * day, false},
      {"download resets the count", 7, t0 + 5 * day, 0, t0 + 8 * day, false},
      {"download long ago", 7, t0 + 1 * day, 0, t0 + 8.5 * day, true},
      {"snoozed", 7, 0, t0 + 9 * day, t0 + 8 * day, false},
      {"snooze over", 7, 0, t0 + 9 * day, t0 + 9 * day, true},
  };
  for (const Case& c : cases) {
    BackupCfg b;
    b.remind_days = c.remind;
    b.created = t0;
    b.last_manual = c.manual;
    b.snooze = c.snooze;
    EXPECT_EQ(b.remindAt(c.now), c.expect) << c.what;
  }
}

class BackupDefaults : public MonitorFixture {};

TEST_F(BackupDefaults, ZeroesInTheFileReadAsTheDefaults) {
  ConfigFile cf;
  cf.backup.remind_days = 0;
  cf.backup.keep = 0;
  data.writeConfig(cf);
  double before = nowF();
  reopen();
  BackupCfg b = mon->Backup();
  EXPECT_EQ(b.remind_days, 7);
  EXPECT_EQ(b.keep, 14);
  EXPECT_EQ(b.time, "02:00");
  EXPECT_EQ(b.dest, "folder");
  EXPECT_GE(b.created, before);
  EXPECT_FALSE(mon->remindBackup());

  mon->updateBackup([](BackupCfg& s) { s.created = 1; });
  EXPECT_TRUE(mon->remindBackup());
  EXPECT_EQ(data.loadConfig().backup.created, 1) << "every change is saved at once";
}

}  // namespace
}  // namespace zozuv
