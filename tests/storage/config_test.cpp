#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

#include "common/clock.h"
#include "common/json.h"
#include "storage/store.h"
#include "storage/store_fixture.h"
#include "support/temp_dir.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;

// Every member set, so that each one's name, place and form is checked byte for byte.
ConfigFile fullConfig() {
  ConfigFile cf;
  cf.next_id = 8;
  cf.targets = {{3, "Gateway <&>", "192.168.1.1", true, 1}, {7, "سرور اصلی", "srv.local", false, 0}};
  cf.cfg = {5, 1500, 4, 60};
  cf.ui = R"({"wall":[3,7],"cols":2,"theme":"dark"})";
  cf.backup = {.enabled = true, .time = "03:30", .dest = "sftp", .folder = "", .host = "backup.lan",
               .port = 22, .user = "admin", .password = "dpapi:QUJD", .remote_dir = "/srv/zz",
               .key_file = "", .history = true, .keep = 10, .remind_days = -1,
               .last_run = 1734170000.5, .last_ok = 1734170012.25, .last_error = "",
               .last_file = "zozuv-1403.zip", .last_manual = 0, .snooze = 0, .created = 1734000000};
  cf.alerts = {.enabled = true, .emails = {"a@x.ir", "b@x.ir"}, .mobiles = {"09120000000"},
               .on_down = true, .on_up = false, .only = true, .targets = {3},
               .smtp = {"mail.x.ir", 587, "a", "dpapi:cHc=", "a@x.ir", "Zozuv", "starttls", false},
               .sms = {"kavenegar", "dpapi:a2V5", "1000", "", "", ""},
               .set = true, .last_error = "", .last_ok = 1734170100.125};
  return cf;
}

constexpr const char* kFullText = R"({
  "next_id": 8,
  "targets": [
    {
      "id": 3,
      "name": "Gateway \u003c\u0026\u003e",
      "host": "192.168.1.1",
      "enabled": true,
      "order": 1
    },
    {
      "id": 7,
      "name": "سرور اصلی",
      "host": "srv.local",
      "enabled": false
    }
  ],
  "cfg": {
    "interval": 5,
    "timeout_ms": 1500,
    "fail_threshold": 4,
    "retention_days": 60
  },
  "ui": {
    "wall": [
      3,
      7
    ],
    "cols": 2,
    "theme": "dark"
  },
  "backup": {
    "enabled": true,
    "time": "03:30",
    "dest": "sftp",
    "folder": "",
    "host": "backup.lan",
    "port": 22,
    "user": "admin",
    "password": "dpapi:QUJD",
    "remote_dir": "/srv/zz",
    "key_file": "",
    "history": true,
    "keep": 10,
    "remind_days": -1,
    "last_run": 1734170000.5,
    "last_ok": 1734170012.25,
    "last_error": "",
    "last_file": "zozuv-1403.zip",
    "last_manual": 0,
    "snooze": 0,
    "created": 1734000000
  },
  "alerts": {
    "enabled": true,
    "emails": [
      "a@x.ir",
      "b@x.ir"
    ],
    "mobiles": [
      "09120000000"
    ],
    "on_down": true,
    "on_up": false,
    "only": true,
    "targets": [
      3
    ],
    "smtp": {
      "host": "mail.x.ir",
      "port": 587,
      "user": "a",
      "password": "dpapi:cHc=",
      "from": "a@x.ir",
      "from_name": "Zozuv",
      "security": "starttls",
      "insecure": false
    },
    "sms": {
      "provider": "kavenegar",
      "api_key": "dpapi:a2V5",
      "sender": "1000",
      "username": "",
      "url": ""
    },
    "set": true,
    "last_error": "",
    "last_ok": 1734170100.125
  }
})";

// The zero record: no "ui", no passwords or key, empty alert lists as null.
constexpr const char* kEmptyText = R"({
  "next_id": 0,
  "targets": [],
  "cfg": {
    "interval": 0,
    "timeout_ms": 0,
    "fail_threshold": 0,
    "retention_days": 0
  },
  "backup": {
    "enabled": false,
    "time": "",
    "dest": "",
    "folder": "",
    "host": "",
    "port": 0,
    "user": "",
    "remote_dir": "",
    "key_file": "",
    "history": false,
    "keep": 0,
    "remind_days": 0,
    "last_run": 0,
    "last_ok": 0,
    "last_error": "",
    "last_file": "",
    "last_manual": 0,
    "snooze": 0,
    "created": 0
  },
  "alerts": {
    "enabled": false,
    "emails": null,
    "mobiles": null,
    "on_down": false,
    "on_up": false,
    "only": false,
    "targets": null,
    "smtp": {
      "host": "",
      "port": 0,
      "user": "",
      "from": "",
      "from_name": "",
      "security": "",
      "insecure": false
    },
    "sms": {
      "provider": "",
      "sender": "",
      "username": "",
      "url": ""
    },
    "set": false,
    "last_error": "",
    "last_ok": 0
  }
})";

TEST(ConfigEncoding, WritesEveryMemberInPlaceAndForm) {
  EXPECT_EQ(encodeConfig(fullConfig()), kFullText);
  EXPECT_EQ(encodeConfig(ConfigFile{}), kEmptyText);
}

TEST(ConfigEncoding, ReadsBackWhatItWrites) {
  for (const ConfigFile& cf : {fullConfig(), ConfigFile{}}) {
    auto back = decodeConfig(encodeConfig(cf));
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(*back, cf);
  }
}

// Quality limits appear in the file once set, after "targets", and read back.
TEST(ConfigEncoding, QualityLimitsOnlyOnceSet) {
  ConfigFile cf = fullConfig();
  cf.alerts.loss_above = 12.5;
  cf.alerts.rtt_above = 150;
  cf.alerts.quality_minutes = 10;
  std::string text = encodeConfig(cf);
  EXPECT_NE(text.find(R"("loss_above": 12.5,)" "\n" R"(    "rtt_above": 150,)" "\n" R"(    "quality_minutes": 10,)"),
            std::string::npos)
      << text;
  auto back = decodeConfig(text);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, cf);
  EXPECT_EQ(encodeConfig(fullConfig()).find("quality_minutes"), std::string::npos);
}

TEST(ConfigEncoding, UiThatIsNotJsonIsLeftOutRatherThanBreakingTheFile) {
  ConfigFile cf;
  cf.ui = "{\"wall\": [1,";
  std::string text = encodeConfig(cf);
  EXPECT_EQ(text.find("\"ui\""), std::string::npos);
  EXPECT_TRUE(decodeConfig(text));
}

TEST(ConfigDecoding, MissingMembersAreZeroAndUnknownOnesIgnored) {
  auto cf = decodeConfig(R"({"cfg":{"interval":7,"colour":"red"},"extra":[1,{"x":2}],
                             "alerts":{"emails":null,"smtp":{"port":25}},"backup":null})");
  ASSERT_TRUE(cf) << cf.error().text;
  ConfigFile want;
  want.cfg.interval = 7;
  want.alerts.smtp.port = 25;
  EXPECT_EQ(*cf, want);
}

TEST(ConfigDecoding, DropsTargetsWithoutAPositiveId) {
  auto cf = decodeConfig(R"({"next_id":5,"targets":[{"id":0,"name":"zero"},{"id":-3,"name":"neg"},
                             {"id":4,"name":"kept","host":"h","enabled":true},{"name":"no id"}]})");
  ASSERT_TRUE(cf) << cf.error().text;
  ASSERT_EQ(cf->targets.size(), 1u);
  EXPECT_EQ(cf->targets[0], (Target{4, "kept", "h", true, 0}));
}

TEST(ConfigDecoding, TextInAnotherEncodingCostsOnlyItsCharacters) {
  // "مین" as Windows-1256 bytes: not UTF-8, but the rest of the file must still count.
  auto cf = decodeConfig("{\"targets\":[{\"id\":1,\"name\":\"\xE3\xED\xE4\",\"host\":\"h\"}]}");
  ASSERT_TRUE(cf) << cf.error().text;
  ASSERT_EQ(cf->targets.size(), 1u);
  EXPECT_EQ(cf->targets[0].name, "\uFFFD\uFFFD\uFFFD");
}

TEST(ConfigDecoding, InvalidSequencesReadAsOneReplacementEach) {
  struct Case {
    const char* what;
    std::string name, want;
  };
  const Case cases[] = {
      {"cut short before ASCII", "\xE2\x82" "A", "\uFFFD" "A"},
      {"cut short at the end", "x\xF0\x9F\x98", "x\uFFFD"},
      {"overlong blank", "\xC0\xA0x", "\uFFFD\uFFFDx"},
      {"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto cf = decodeConfig("{\"targets\":[{\"id\":1,\"name\":\"" + c.name + "\",\"host\":\"h\"}]}");
    ASSERT_TRUE(cf) << cf.error().text;
    ASSERT_EQ(cf->targets.size(), 1u);
    EXPECT_EQ(cf->targets[0].name, c.want);
  }
}

TEST(ConfigDecoding, WrongTypesAndBadSyntaxAreErrors) {
  const char* cases[] = {
      "not json at all",
      "",
      R"({"cfg": "fast"})",
      R"([{"next_id": 1}])",
      R"({"next_id": 2.5})",
      R"({"next_id": 3.0})",
      R"({"next_id": 99999999999999999999})",
      R"({"targets": {"id": 1}})",
      R"({"targets": [{"id": "1"}]})",
      R"({"targets": [7]})",
      R"({"targets": [{"id": 1, "enabled": 1}]})",
      R"({"cfg": {"interval": "2"}})",
      R"({"backup": {"last_run": "yesterday"}})",
      R"({"backup": {"keep": true}})",
      R"({"alerts": {"emails": "a@x.ir"}})",
      R"({"alerts": {"targets": [1, "2"]}})",
      R"({"alerts": {"smtp": {"port": "25"}}})",
      R"({"alerts": {"sms": []}})",
      R"({"next_id": 1} trailing)",
  };
  for (const char* text : cases) EXPECT_FALSE(decodeConfig(text)) << text;
}

TEST(ConfigDecoding, NestingBeyondTheLimitIsAnErrorNotACrash) {
  // A million levels in the page's layout: writing it back out would exhaust the stack.
  auto deep = [](int levels) {
    return "{\"next_id\":3,\"ui\":{\"a\":" + std::string(levels, '[') + std::string(levels, ']') + "}}";
  };
  EXPECT_FALSE(decodeConfig(deep(1000000)));
  EXPECT_FALSE(decodeConfig(deep(kMaxJsonDepth - 1)));
  auto fits = decodeConfig(deep(kMaxJsonDepth - 2));
  ASSERT_TRUE(fits) << fits.error().text;
  EXPECT_EQ(fits->next_id, 3);
}

class ConfigFileTest : public StoreFixture {
 protected:
  std::string configPath() const { return dir / "config.json"; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ConfigFileTest, NoFileGivesAnEmptyConfigThatNormalizesToDefaults) {
  auto cf = store->LoadConfig();
  ASSERT_TRUE(cf) << cf.error().text;
  EXPECT_EQ(*cf, ConfigFile{});
  cf->cfg.normalize();
  EXPECT_EQ(cf->cfg, (Cfg{2, 1000, 3, 30}));
}

TEST_F(ConfigFileTest, SaveThenLoadGivesTheSameRecordAndTheExactBytes) {
  ASSERT_TRUE(store->SaveConfig(fullConfig()));
  EXPECT_EQ(slurp(configPath()), kFullText);
  auto cf = store->LoadConfig();
  ASSERT_TRUE(cf) << cf.error().text;
  EXPECT_EQ(*cf, fullConfig());
  EXPECT_EQ(entries(), (std::vector<std::string>{"config.json", "samples"}));
}

TEST_F(ConfigFileTest, UndecodableFileIsSetAsideUnderTheTimeOfDay) {
  for (const char* text : {"{{ not json", R"({"cfg": "fast", "targets": [{"id": 1}]})"}) {
    SCOPED_TRACE(text);
    spit(configPath(), text);
    auto stamp = [] {
      std::tm tm = localTm(nowF());
      char buf[32];
      std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
      return std::string(buf);
    };
    std::string before = stamp();
    auto cf = store->LoadConfig();
    std::string after = stamp();
    ASSERT_TRUE(cf) << cf.error().text;
    EXPECT_EQ(*cf, ConfigFile{});
    EXPECT_FALSE(fs::exists(configPath()));

    std::string aside;
    for (const auto& name : entries()) {
      if (name.starts_with("config.broken-")) aside = name;
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_match(aside, m, std::regex(R"(config\.broken-(\d{8}-\d{6})\.json)"))) << aside;
    EXPECT_GE(m[1].str(), before);
    EXPECT_LE(m[1].str(), after);
    EXPECT_EQ(slurp(dir / aside), text);
    fs::remove(dir / aside);
  }
}

TEST_F(ConfigFileTest, UnreadableFileIsAnErrorAndStaysInPlace) {
  fs::create_directory(configPath());
  auto cf = store->LoadConfig();
  EXPECT_FALSE(cf);
  EXPECT_TRUE(fs::is_directory(configPath()));
}

TEST_F(ConfigFileTest, DroppedTargetsAreGoneFromTheFileAfterTheNextSave) {
  spit(configPath(), R"({"next_id":3,"targets":[{"id":0,"name":"a"},{"id":2,"name":"b","host":"h"}]})");
  auto cf = store->LoadConfig();
  ASSERT_TRUE(cf) << cf.error().text;
  ASSERT_TRUE(store->SaveConfig(*cf));
  auto again = decodeConfig(slurp(configPath()));
  ASSERT_TRUE(again);
  ASSERT_EQ(again->targets.size(), 1u);
  EXPECT_EQ(again->targets[0].id, 2);
}

TEST_F(ConfigFileTest, FailedSaveLeavesThePreviousFileWhole) {
  ConfigFile first = fullConfig();
  ASSERT_TRUE(store->SaveConfig(first));
  ConfigFile second;
  second.next_id = 99;

  fs::create_directory(configPath() + ".tmp");  // the write cannot even begin
  EXPECT_FALSE(store->SaveConfig(second));
  EXPECT_EQ(slurp(configPath()), kFullText);
  fs::remove(configPath() + ".tmp");

  // A longer ".tmp" left by an earlier failure is truncated, not written over in part.
  spit(configPath() + ".tmp", std::string(20000, 'x'));
  ASSERT_TRUE(store->SaveConfig(second));
  EXPECT_EQ(slurp(configPath()), encodeConfig(second));
  EXPECT_FALSE(fs::exists(configPath() + ".tmp"));
}

TEST(WriteAtomic, ReplacesTheFileAndReportsAMissingFolder) {
  TempDir dir;
  std::string path = dir / "f.txt";
  spit(path, "old contents that are long");
  ASSERT_TRUE(writeAtomic(path, "new"));
  EXPECT_EQ(slurp(path), "new");
  ASSERT_TRUE(writeAtomic(path, ""));
  EXPECT_EQ(slurp(path), "");
  EXPECT_TRUE(fs::exists(path));

  auto st = writeAtomic(dir / "missing/f.txt", "x");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text.find("missing/f.txt.tmp"), std::string::npos) << st.error().text;
}

TEST(StoreOpen, MakesTheSamplesFolderWithItsParents) {
  TempDir dir;
  ::umask(022);
  auto st = Store::open(dir / "a/b/data/");
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ((*st)->dir(), dir / "a/b/data");
  struct stat sb {};
  ASSERT_EQ(::stat((dir / "a/b/data/samples").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0755u);

  spit(dir / "plainfile", "x");
  auto bad = Store::open(dir / "plainfile/data");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text.find("plainfile"), std::string::npos) << bad.error().text;
}

TEST(CfgNormalize, ZeroTakesTheDefaultAndEverythingIsClamped) {
  struct Case {
    Cfg in, want;
  } cases[] = {
      {{0, 0, 0, 0}, {2, 1000, 3, 30}},
      {{0, 50, -2, 99999}, {2, 200, 1, 3650}},
      {{-5, -1, -1, -1}, {1, 200, 1, 1}},
      {{301, 5001, 21, 3651}, {300, 5000, 20, 3650}},
      {{1, 200, 1, 1}, {1, 200, 1, 1}},
      {{300, 5000, 20, 3650}, {300, 5000, 20, 3650}},
      {{7, 750, 5, 90}, {7, 750, 5, 90}},
  };
  for (auto c : cases) {
    Cfg got = c.in;
    got.normalize();
    EXPECT_EQ(got, c.want) << c.in.interval << " " << c.in.timeout_ms << " " << c.in.fail_threshold << " "
                           << c.in.retention_days;
  }
}

TEST(BackupNormalize, FillsOnlyTheNamedDefaults) {
  BackupCfg empty;
  empty.normalize(1734170000.5);
  BackupCfg want;
  want.time = "02:00";
  want.dest = "folder";
  want.keep = 14;
  want.remind_days = 7;
  want.created = 1734170000.5;
  EXPECT_EQ(empty, want);

  BackupCfg set = fullConfig().backup;
  set.keep = -3;
  BackupCfg expect = set;
  expect.keep = 14;
  set.normalize(1);
  EXPECT_EQ(set, expect);  // remind_days -1 (never) and created stay as they are
}

}  // namespace
}  // namespace zozuv
