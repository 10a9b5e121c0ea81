// The backup routes over HTTP against a real App: settings, snooze, the reminder in
// "/api/info", the archive download, the status object, run-now and restore uploads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "backup/zip_check.h"
#include "common/clock.h"
#include "common/log.h"
#include "web/web_server.h"

namespace zozuv::testing {
namespace {

class BackupRoutes : public WebFixture {
 protected:
  void SetUp() override {
    WebFixture::SetUp();
    setLogFile(dir / "test.log");
    const char* old = std::getenv("XDG_CONFIG_HOME");
    savedHome = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", (dir / "home").c_str(), 1);
  }
  void TearDown() override {
    WebFixture::TearDown();
    if (savedHome) ::setenv("XDG_CONFIG_HOME", savedHome->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }

  std::string log() const { return slurp(dir.path() / "test.log"); }

  // The archive of a download, saved for the independent reader.
  ZipListing listing(const std::string& bytes) {
    std::string path = dir / "download.zip";
    spit(path, bytes);
    EXPECT_EQ(unzipTest(path), "");
    return pythonZip(path);
  }

  std::optional<std::string> savedHome;
};

TEST_F(BackupRoutes, DownloadStreamsTheArchiveAndCountsAsAManualBackup) {
  addTargets({{1, "Router", "10.0.0.1", true, 0}});
  spit(dir / "samples/2024-12-14/1.bin", std::string(24, 'x'));
  start();
  mon->updateBackup([](BackupCfg& b) { b.snooze = nowF() + 30 * 86400; });

  struct Case {
    const char* query;
    bool history;
  };
  for (const Case& c : {Case{"?history=1", true}, Case{"?history=true", false}, Case{"", false}}) {
    SCOPED_TRACE(c.query);
    double before = nowF();
    auto r = client().Get((std::string("/api/backup/download") + c.query).c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/zip");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    std::string disposition = r->get_header_value("Content-Disposition");
    std::string prefix = c.history ? "attachment; filename=\"Zozuv-backup-1" : "attachment; filename=\"Zozuv-backup-devices-1";
    EXPECT_TRUE(disposition.starts_with(prefix) && disposition.ends_with(".zip\"")) << disposition;
    ZipListing l = listing(r->body);
    ASSERT_TRUE(l.readable) << l.error;
    EXPECT_EQ(l.entries.size(), c.history ? 4u : 3u);
    // Recorded by the server once the last chunk is out, which may be just after the client
    // has it.
    EXPECT_TRUE(waitUntil([&] { return mon->Backup().last_manual >= before; }));
    EXPECT_EQ(mon->Backup().snooze, 0) << "a download ends a snooze";
  }
}

TEST_F(BackupRoutes, ADownloadCutShortIsLoggedAndNotRecorded) {
  addTargets({{1, "Router", "10.0.0.1", true, 0}});
  // Incompressible samples, far more than the socket buffers hold.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 12; i++) {
    std::string bytes(2 << 20, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    spit(dir / ("samples/2024-12-14/" + std::to_string(100 + i) + ".bin"), bytes);
  }
  start();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string req = "GET /api/backup/download?history=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  char buf[65536];
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    head.append(buf, static_cast<size_t>(n));
  }
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head.substr(0, 40);
  linger lg{1, 0};  // a reset, as a browser whose user cancelled
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::close(fd);
  ASSERT_TRUE(waitUntil([&] { return log().find("backup download: ") != std::string::npos; })) << log();
  EXPECT_EQ(mon->Backup().last_manual, 0);
}

TEST_F(BackupRoutes, SettingsAreSavedWithTheBookkeepingKept) {
  start();
  mon->updateBackup([](BackupCfg& b) {
    b.last_ok = 5;
    b.last_file = "Zozuv-backup-x.zip";
  });
  auto r = postJSON("/api/backup/settings",
                    R"({"enabled":true,"time":"03:15","dest":"ftp","host":" ftp.lan ","port":99999,"keep":0,)"
                    R"("remind_days":0,"password":"s3cret","last_ok":77})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"ok":true})");
  BackupCfg b = mon->Backup();
  EXPECT_TRUE(b.enabled);
  EXPECT_EQ(b.time, "03:15");
  EXPECT_EQ(b.dest, "ftp");
  EXPECT_EQ(b.host, "ftp.lan");
  EXPECT_EQ(b.port, 65535);
  EXPECT_EQ(b.keep, 1);
  EXPECT_EQ(b.remind_days, -1);
  EXPECT_EQ(b.last_ok, 5);
  EXPECT_EQ(b.last_file, "Zozuv-backup-x.zip");
  EXPECT_TRUE(b.password.starts_with("dpapi:"));
  auto onDisk = decodeConfig(slurp(dir.path() / "config.json"));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->backup, b);
  EXPECT_EQ(slurp(dir.path() / "config.json").find("s3cret"), std::string::npos);

  r = postJSON("/api/backup/settings", R"({"dest":"smb","host":"changed"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(bodyJson(r)["error"], "مقصد پشتیبان نامعتبر است");
  EXPECT_EQ(mon->Backup().host, "ftp.lan") << "a refused form saves nothing";
}

TEST_F(BackupRoutes, SnoozeSilencesTheReminderInInfo) {
  start();
  auto remind = [&] {
    auto r = client().Get("/api/info");
    return bodyJson(r)["backup_remind"];
  };
  EXPECT_EQ(remind(), json(false));
  mon->updateBackup([](BackupCfg& b) { b.created = nowF() - 8 * 86400; });
  EXPECT_EQ(remind(), json(true));
  double before = nowF();
  auto r = postJSON("/api/backup/snooze", R"({"days":100})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"ok":true})");
  EXPECT_EQ(remind(), json(false));
  EXPECT_NEAR(mon->Backup().snooze, before + 30 * 86400, 5);
}

TEST(BodyReader, StreamsIntoAFileUpToItsLimitAndLeavesNothingOnFailure) {
  TempDir tmp("body");
  std::string body(1000, 'b');
  // The body arrives in pieces of 300 bytes, as from a connection.
  auto reader = [&](bool broken) {
    return BodyReader([&body, broken](std::uint64_t limit, const BodyReader::Take& take) -> Status {
      std::uint64_t got = 0;
      for (size_t at = 0; at < body.size(); at += 300) {
        size_t n = std::min<size_t>(300, body.size() - at);
        if (got + n > limit) return fail(kBodyTooLong);
        if (broken && at > 0) return fail(kBodyReadFailed);
        got += n;
        if (auto st = take(body.data() + at, n); !st) return st;
      }
      return {};
    });
  };
  std::string path = tmp / "upload";
  auto whole = reader(false).toFile(path, 1000);
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(*whole, 1000u);
  EXPECT_EQ(slurp(path), body);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove(path);

  for (auto [broken, limit, error] : {std::tuple{false, 999, kBodyTooLong}, std::tuple{true, 5000, kBodyReadFailed}}) {
    auto r = reader(broken).toFile(path, static_cast<std::uint64_t>(limit));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, error);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  auto inMemory = reader(false)(1000);
  ASSERT_TRUE(inMemory);
  EXPECT_EQ(*inMemory, body);
}

TEST_F(BackupRoutes, RestoreUploadsRunAsAJobWithTheirOptions) {
  addTargets({{1, "Keep", "10.0.0.1", true, 0}, {2, "Drop", "10.0.0.2", true, 0}});
  start();
  // An archive of another installation, made with the download route of this one first.
  std::string own = client().Get("/api/backup/download")->body;
  auto cf = decodeConfig(listing(own).entries.at(1).data);
  ASSERT_TRUE(cf);
  cf->targets = {{1, "Keep", "10.0.0.1", true, 0}, {5, "New", "10.0.0.5", true, 0}};
  cf->cfg = {9, 900, 9, 9};
  std::string path = dir / "other.zip";
  pythonWriteZip(path, {{"config.json", encodeConfig(*cf)}, {"events.jsonl", ""}});
  Cfg before = mon->Cfg();

  // Any content type; replace only with "1", settings unless "0".
  auto r = client().Post("/api/backup/restore?replace=1&settings=0", slurp(path), "text/plain");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  json id = bodyJson(r)["id"];
  ASSERT_TRUE(id.is_string());
  json job = pollJob(id.get<std::string>()).body;
  EXPECT_EQ(job["status"], "done") << job.dump();
  EXPECT_EQ(job["kind"], "restore");
  EXPECT_EQ(job["results"]["added"], 1);
  EXPECT_EQ(job["results"]["removed"], 1);
  EXPECT_EQ(job["results"]["settings"], false);
  EXPECT_EQ(mon->Cfg(), before);
  auto status = bodyJson(client().Get("/api/status"));
  std::vector<std::string> hosts;
  for (const auto& t : status["targets"]) hosts.push_back(t["host"]);
  EXPECT_EQ(hosts, (std::vector<std::string>{"10.0.0.1", "10.0.0.5"}));

  // No parameters: settings taken over, nothing removed.
  r = client().Post("/api/backup/restore", slurp(path), "application/octet-stream");
  job = pollJob(bodyJson(r)["id"].get<std::string>()).body;
  EXPECT_EQ(job["results"]["removed"], 0);
  EXPECT_EQ(job["results"]["settings"], true);
  EXPECT_EQ(mon->Cfg(), (Cfg{9, 900, 9, 9}));

  // The uploads were kept on disk only while their jobs ran.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("restore-")) << e.path();
}

TEST_F(BackupRoutes, StatusTestAndRunNow) {
  start();
  mon->updateBackup([](BackupCfg& b) {
    b.password = "dpapi:c2VjcmV0";
    b.time = "02:00";
  });
  double now = nowF();
  json st = bodyJson(client().Get("/api/backup"));
  EXPECT_FALSE(st["cfg"].contains("password"));
  EXPECT_EQ(st["has_password"], true);
  EXPECT_EQ(st["remind"], false);
  EXPECT_EQ(st["busy"], false);
  EXPECT_EQ(st["scp"], true) << "openssh-client is installed here";
  ASSERT_TRUE(st["next"].is_number_integer());
  EXPECT_GT(st["next"].get<double>(), now);
  EXPECT_LE(st["next"].get<double>(), now + 86400 + 3600);
  EXPECT_EQ(st["cfg"]["time"], "02:00");
  EXPECT_EQ(st["cfg"]["keep"], 14);
  std::vector<std::string> keys;
  ojson ordered = ojson::parse(client().Get("/api/backup")->body);
  for (const auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"cfg", "has_password", "remind", "next", "scp", "busy"}));

  // The test uses the form's settings and saves nothing.
  std::string folder = dir / "dest";
  auto r = postJSON("/api/backup/test", json{{"dest", "folder"}, {"folder", folder}}.dump());
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(mon->Backup().folder, "");
  r = postJSON("/api/backup/test", R"({"dest":"folder","folder":""})");
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(bodyJson(r)["error"], "مسیر پوشه پشتیبان را وارد کنید");

  // Run now as a job: its error, then its file.
  r = postJSON("/api/backup/run", "{}");
  json job = pollJob(bodyJson(r)["id"].get<std::string>()).body;
  EXPECT_EQ(job["kind"], "backup");
  EXPECT_EQ(job["status"], "error");
  EXPECT_EQ(job["error"], "مسیر پوشه پشتیبان را وارد کنید");
  EXPECT_EQ(mon->Backup().last_error, "مسیر پوشه پشتیبان را وارد کنید");
  ASSERT_EQ(postJSON("/api/backup/settings", json{{"folder", folder}}.dump())->status, 200);
  r = postJSON("/api/backup/run", "{}");
  job = pollJob(bodyJson(r)["id"].get<std::string>()).body;
  ASSERT_EQ(job["status"], "done") << job.dump();
  EXPECT_EQ(job["done"], 1);
  std::string file = job["results"]["file"];
  EXPECT_TRUE(std::filesystem::exists(folder + "/" + file)) << file;
  EXPECT_EQ(bodyJson(client().Get("/api/backup"))["cfg"]["last_file"], file);
}

TEST_F(BackupRoutes, RestoreRefusalsReachTheReplyOrTheJob) {
  addTargets({{1, "Keep", "10.0.0.1", true, 0}});
  start();
  struct Case {
    std::string body;
    const char* message;
  };
  const Case cases[] = {
      {"P", "این فایل، پشتیبان Zozuv نیست (باید فایل zip باشد)"},
      {"not a zip at all", "این فایل، پشتیبان Zozuv نیست (باید فایل zip باشد)"},
      {"", "دریافت فایل پشتیبان ممکن نشد"},
  };
  for (const Case& c : cases) {
    auto r = client().Post("/api/backup/restore?replace=1", c.body, "application/octet-stream");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(bodyJson(r)["error"], c.message) << c.body;
  }
  // A ZIP without config.json passes the signature check and fails in its job.
  std::string path = dir / "foreign.zip";
  pythonWriteZip(path, {{"readme.txt", "hello"}});
  auto r = client().Post("/api/backup/restore?replace=1", slurp(path), "application/octet-stream");
  json job = pollJob(bodyJson(r)["id"].get<std::string>()).body;
  EXPECT_EQ(job["status"], "error");
  EXPECT_EQ(job["error"], "این فایل، پشتیبان Zozuv نیست (config.json ندارد)");
  EXPECT_EQ(mon->snapshot().targets.size(), 1u);
}

}  // namespace
}  // namespace zozuv::testing
