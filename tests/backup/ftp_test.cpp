// The FTP upload against a scripted server of the test's own (for replies real servers rarely
// give) and against a real vsftpd on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "backup/ftp.h"
#include "backup/schedule.h"
#include "desktop/secret.h"
#include "monitor/data_folder.h"
#include "os/process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int listenLoopback(int port = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int portOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A scripted FTP server for one session: a file system of folders and files in memory, the
// usual answers, and answers of the test's choosing by command word.
class FakeFtp {
 public:
  FakeFtp() : listener_(listenLoopback()) {
    dirs_.insert("");
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeFtp() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  int port() const { return portOf(listener_); }
  std::string greeting = "220 ready\r\n";
  std::map<std::string, std::string> answers;  // command word -> reply lines
  std::set<std::string> dirs_;                 // "" is the root; "a/b" below it
  std::set<std::string> refuseMkd;

  std::vector<std::string> commands() {
    std::lock_guard lock(mu_);
    return commands_;
  }
  std::map<std::string, std::string> files() {
    std::lock_guard lock(mu_);
    return files_;
  }
  bool sent(const std::string& word) {
    for (const auto& c : commands())
      if (c.rfind(word, 0) == 0) return true;
    return false;
  }

 private:
  static bool sendAll(int fd, const std::string& s) {
    return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  }

  void serve() {
    int c = ::accept(listener_, nullptr, nullptr);
    if (c < 0) return;
    sendAll(c, greeting);
    std::string buf, cwd;
    int data = -1;
    char chunk[4096];
    for (;;) {
      size_t lf;
      while ((lf = buf.find('\n')) == std::string::npos) {
        ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) {
          ::close(c);
          if (data >= 0) ::close(data);
          return;
        }
        buf.append(chunk, static_cast<size_t>(n));
      }
      std::string line = buf.substr(0, lf);
      buf.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      {
        std::lock_guard lock(mu_);
        commands_.push_back(line);
      }
      std::string word = line.substr(0, line.find(' '));
      std::string arg = line.size() > word.size() ? line.substr(word.size() + 1) : "";
      if (auto it = answers.find(word); it != answers.end()) {
        sendAll(c, it->second);
        continue;
      }
      auto child = [&](const std::string& seg) { return cwd.empty() ? seg : cwd + "/" + seg; };
      if (word == "USER") {
        sendAll(c, "331 password please\r\n");
      } else if (word == "PASS" || word == "TYPE") {
        sendAll(c, word == "PASS" ? "230 in\r\n" : "200 binary\r\n");
      } else if (word == "CWD") {
        std::string to = arg == "/" ? "" : child(arg);
        if (dirs_.contains(to)) {
          cwd = to;
          sendAll(c, "250 ok\r\n");
        } else {
          sendAll(c, "550 no such folder\r\n");
        }
      } else if (word == "MKD") {
        if (refuseMkd.contains(arg)) {
          sendAll(c, "550 permission denied\r\n");
        } else {
          dirs_.insert(child(arg));
          sendAll(c, "257 created\r\n");
        }
      } else if (word == "EPSV" || word == "PASV") {
        data = listenLoopback();
        int p = portOf(data);
        // PASV names a private address that is not ours: the client must not follow it.
        sendAll(c, word == "EPSV" ? fmt::format("229 Entering Extended Passive Mode (|||{}|)\r\n", p)
                                  : fmt::format("227 Entering Passive Mode (10,9,8,7,{},{})\r\n", p / 256, p % 256));
      } else if (word == "STOR") {
        sendAll(c, "150 go ahead\r\n");
        int d = ::accept(data, nullptr, nullptr);
        std::string body;
        for (ssize_t n; d >= 0 && (n = ::recv(d, chunk, sizeof chunk, 0)) > 0;) body.append(chunk, static_cast<size_t>(n));
        if (d >= 0) ::close(d);
        ::close(data);
        data = -1;
        {
          std::lock_guard lock(mu_);
          files_[child(arg)] = body;
        }
        sendAll(c, answers.contains("STOR-END") ? answers["STOR-END"] : "226 stored\r\n");
      } else if (word == "RNFR") {
        renameFrom_ = child(arg);
        sendAll(c, "350 ready\r\n");
      } else if (word == "RNTO") {
        std::lock_guard lock(mu_);
        files_[child(arg)] = files_[renameFrom_];
        files_.erase(renameFrom_);
        sendAll(c, "250 renamed\r\n");
      } else if (word == "QUIT") {
        sendAll(c, "221 bye\r\n");
      } else {
        sendAll(c, "502 not here\r\n");
      }
    }
  }

  int listener_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> commands_;
  std::map<std::string, std::string> files_;
  std::string renameFrom_;
};

class FtpFake : public ::testing::Test {
 protected:
  BackupCfg settings(const std::string& dir = "") {
    BackupCfg b;
    b.dest = "ftp";
    b.host = " 127.0.0.1 ";
    b.port = server.port();
    b.user = "backup";
    b.remote_dir = dir;
    return b;
  }
  std::string local() {
    std::string p = tmp / "archive.zip";
    spit(p, "PK archive bytes");
    return p;
  }
  TempDir tmp{"ftp"};
  FakeFtp server;
};

TEST_F(FtpFake, MultiLineGreetingPasvFallbackAndAFolderWalkFromTheRoot) {
  server.greeting = "220-Welcome to the test\r\n220-second line\r\n220 \r\n";
  server.answers["EPSV"] = "500 EPSV not understood\r\n";
  server.answers["USER"] = "230 no password needed\r\n";
  server.dirs_.insert("in");
  auto st = ftpUpload(local(), "Zozuv-backup-1403-01-01-0200.zip", settings("\\in\\\\nested//deeper\\"));
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(server.files(), (std::map<std::string, std::string>{{"in/nested/deeper/Zozuv-backup-1403-01-01-0200.zip", "PK archive bytes"}}));
  EXPECT_FALSE(server.sent("PASS")) << "a 230 to USER needs no password";
  EXPECT_FALSE(server.sent("MKD in")) << "an existing folder is entered, not made";
  std::vector<std::string> expect{"USER backup", "TYPE I", "CWD /", "CWD in", "CWD nested", "MKD nested", "CWD nested",
                                  "CWD deeper", "MKD deeper", "CWD deeper", "EPSV", "PASV",
                                  "STOR Zozuv-backup-1403-01-01-0200.zip.part", "RNFR Zozuv-backup-1403-01-01-0200.zip.part",
                                  "RNTO Zozuv-backup-1403-01-01-0200.zip", "QUIT"};
  EXPECT_EQ(server.commands(), expect);
}

TEST_F(FtpFake, EachFailingStepIsNamed) {
  struct Case {
    const char* what;
    std::function<void(FakeFtp&, BackupCfg&)> setup;
    std::string message;
  };
  const Case cases[] = {
      {"greeting not FTP", [](FakeFtp& s, BackupCfg&) { s.greeting = "hello there\r\n"; },
       "سرور FTP پاسخ نداد: پاسخ نامعتبر از سرور FTP"},
      {"busy server", [](FakeFtp& s, BackupCfg&) { s.greeting = "421 too many users\r\n"; }, "سرور FTP پاسخ نداد: too many users"},
      {"user refused", [](FakeFtp& s, BackupCfg&) { s.answers["USER"] = "530 not you\r\n"; },
       "نام کاربری FTP پذیرفته نشد: 530 not you"},
      {"password refused", [](FakeFtp& s, BackupCfg&) { s.answers["PASS"] = "530-Login incorrect.\r\n530 Try again\r\n"; },
       "ورود به FTP ناموفق بود (نام کاربری یا رمز): 530 Login incorrect. Try again"},
      {"binary refused", [](FakeFtp& s, BackupCfg&) { s.answers["TYPE"] = "504 no\r\n"; }, "504 no"},
      {"root refused", [](FakeFtp& s, BackupCfg& b) { b.remote_dir = "/x"; s.dirs_.erase(""); },
       "پوشه ریشه FTP در دسترس نیست: 550 no such folder"},
      {"folder not made", [](FakeFtp& s, BackupCfg& b) { b.remote_dir = "a/b"; s.refuseMkd.insert("b"); },
       "پوشه b روی سرور FTP ساخته نشد: 550 no such folder"},
      {"no passive mode", [](FakeFtp& s, BackupCfg&) { s.answers["EPSV"] = "500 no\r\n"; s.answers["PASV"] = "500 no\r\n"; },
       "اتصال داده FTP برقرار نشد: 500 no"},
      {"bad PASV", [](FakeFtp& s, BackupCfg&) { s.answers["EPSV"] = "500 no\r\n"; s.answers["PASV"] = "227 somewhere\r\n"; },
       "اتصال داده FTP برقرار نشد: پاسخ PASV نامعتبر: somewhere"},
      {"store not confirmed", [](FakeFtp& s, BackupCfg&) { s.answers["STOR-END"] = "451 disk full\r\n"; },
       "سرور FTP ذخیره فایل را تأیید نکرد: disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFtp s;
    BackupCfg b = settings();
    b.port = s.port();
    c.setup(s, b);
    auto st = ftpUpload(local(), "n.zip", b);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, c.message);
    EXPECT_FALSE(s.sent("RNFR")) << "nothing takes the archive's name unless it was stored whole";
  }
}

TEST_F(FtpFake, RefusedBeforeAnyConnection) {
  BackupCfg b = settings();
  b.host = "  ";
  EXPECT_EQ(ftpUpload(local(), "n.zip", b).error().text, "آدرس سرور FTP را وارد کنید");
  b = settings();
  b.user = "backup\r\nDELE important.zip";
  EXPECT_EQ(ftpUpload(local(), "n.zip", b).error().text, "نام کاربری، رمز یا پوشه FTP نویسه نامعتبر دارد");
  int closed = listenLoopback();
  b = settings();
  b.port = portOf(closed);
  ::close(closed);
  EXPECT_TRUE(ftpUpload(local(), "n.zip", b).error().text.starts_with("اتصال به سرور FTP ممکن نشد: ")) << "refused";
  EXPECT_TRUE(server.commands().empty());
}

// ---- a real vsftpd on loopback with a local user of the test's own ----

class VsftpdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::mt19937 rng(std::random_device{}());
    user = fmt::format("zzftp{}", rng() % 100000);
    password = "pw-" + std::to_string(rng());
    home = "/home/" + user;
    dir = std::make_unique<TempDir>("vsftpd");
    ASSERT_EQ(runWithTimeout({"useradd", "-m", "-s", "/bin/bash", user}, 60s).exitStatus, 0);
    ChildOptions in;
    in.input = user + ":" + password + "\n";
    ASSERT_EQ(runChild({"chpasswd"}, 60s, in).exitStatus, 0);
    fs::create_directories(dir->path() / "empty");
    int probe = listenLoopback();
    port = portOf(probe);
    ::close(probe);
    int pasv = 41000 + static_cast<int>(rng() % 8000);
    std::string conf = fmt::format(
        "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port={}\nbackground=NO\nanonymous_enable=NO\n"
        "local_enable=YES\nwrite_enable=YES\nlocal_umask=022\npasv_enable=YES\npasv_address=127.0.0.1\n"
        "pasv_min_port={}\npasv_max_port={}\nseccomp_sandbox=NO\npam_service_name=vsftpd\nconnect_from_port_20=NO\n"
        "secure_chroot_dir={}\nxferlog_enable=NO\n",
        port, pasv, pasv + 40, (dir->path() / "empty").string());
    std::string confPath = *dir / "vsftpd.conf";
    spit(confPath, conf);
    fs::permissions(confPath, fs::perms::owner_read | fs::perms::owner_write);
    auto pid = spawnProgram({"/usr/sbin/vsftpd", confPath});
    ASSERT_TRUE(pid) << pid.error().text;
    server = *pid;
    ASSERT_TRUE(waitUntil([] {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      return up;
    }));
  }
  static void TearDownTestSuite() {
    if (server > 0) {
      ::kill(server, SIGTERM);
      waitProgram(server);
    }
    runWithTimeout({"userdel", "-r", "-f", user}, 60s);
    dir.reset();
  }

  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    savedHome = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
  }
  void TearDown() override {
    if (savedHome) ::setenv("XDG_CONFIG_HOME", savedHome->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }

  BackupCfg settings(const std::string& remoteDir, const std::string& pw) {
    BackupCfg b;
    b.dest = "ftp";
    b.host = "127.0.0.1";
    b.port = port;
    b.user = user;
    b.password = *protectSecret(pw);
    b.remote_dir = remoteDir;
    return b;
  }

  static inline std::string user, password, home;
  static inline int port = 0;
  static inline pid_t server = 0;
  static inline std::unique_ptr<TempDir> dir;
  TempDir tmp{"vsftpd-case"};
  std::optional<std::string> savedHome;
};

TEST_F(VsftpdTest, UploadsIntoFoldersItMakesAndReplacesAnEarlierFile) {
  std::string bytes(300000, '\0');
  std::mt19937 rng(1);
  for (auto& c : bytes) c = static_cast<char>(rng());
  spit(tmp / "a.zip", bytes);
  for (const std::string& remote : {std::string("backups\\zozuv"), home + "/absolute/place"}) {
    SCOPED_TRACE(remote);
    auto st = ftpUpload(tmp / "a.zip", "Zozuv-backup-1403-01-01-0200.zip", settings(remote, password));
    ASSERT_TRUE(st) << st.error().text;
    std::string where = remote.starts_with("/") ? remote : home + "/backups/zozuv";
    EXPECT_EQ(slurp(where + "/Zozuv-backup-1403-01-01-0200.zip"), bytes);
    EXPECT_FALSE(fs::exists(where + "/Zozuv-backup-1403-01-01-0200.zip.part"));
  }
  spit(tmp / "a.zip", "newer");
  ASSERT_TRUE(ftpUpload(tmp / "a.zip", "Zozuv-backup-1403-01-01-0200.zip", settings("backups/zozuv", password)));
  EXPECT_EQ(slurp(home + "/backups/zozuv/Zozuv-backup-1403-01-01-0200.zip"), "newer");
}

class VsftpdRun : public VsftpdTest {};

TEST_F(VsftpdRun, AScheduledRunDeliversAndAWrongPasswordLandsInLastError) {
  DataFolder data;
  auto store = std::move(*Store::open(data.dir.str()));
  auto mon = std::move(*Monitor::create(*store));
  mon->updateBackup([&](BackupCfg& b) { b = settings("runs", "wrong password"); });
  auto r = RunBackup(*mon);
  ASSERT_FALSE(r);
  EXPECT_TRUE(mon->Backup().last_error.starts_with("ورود به FTP ناموفق بود (نام کاربری یا رمز): 530")) << mon->Backup().last_error;

  mon->updateBackup([&](BackupCfg& b) { b.password = *protectSecret(password); });
  r = RunBackup(*mon);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(mon->Backup().last_error, "");
  EXPECT_TRUE(fs::exists(home + "/runs/" + *r));
  // The destination test leaves its small file on the server.
  ASSERT_TRUE(TestBackupDest(mon->Backup()));
  EXPECT_TRUE(slurp(home + "/runs/Zozuv-test.txt").starts_with("Zozuv backup test "));
}

}  // namespace
}  // namespace zozuv
