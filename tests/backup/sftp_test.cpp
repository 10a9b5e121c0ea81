// The SSH upload through the system's scp against a real sshd on loopback with a test user of
// its own (password and key), and the askpass helper that is the program itself.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fmt/format.h>
#include <random>

#include "backup/schedule.h"
#include "backup/sftp.h"
#include "desktop/secret.h"
#include "monitor/data_folder.h"
#include "os/process.h"
#include "support/free_port.h"
#include "support/paths.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;


bool answers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return up;
}

void run(const std::vector<std::string>& argv, const std::optional<std::string>& input = std::nullopt) {
  ChildOptions o;
  o.input = input;
  o.errors = ChildErrors::merge;
  auto r = runChild(argv, 60s, o);
  ASSERT_EQ(r.exitStatus, 0) << argv[0] << ": " << r.out;
}

// One sshd with a host key of the caller's choosing; stopped by its process id.
class Sshd {
 public:
  Sshd(const fs::path& dir, const std::string& hostKey, const std::string& user, int port) {
    std::string conf = (dir / ("sshd-" + std::to_string(port) + "-" + fs::path(hostKey).filename().string() + ".conf")).string();
    spit(conf, fmt::format("Port {}\nListenAddress 127.0.0.1\nHostKey {}\nPasswordAuthentication yes\n"
                           "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\nUsePAM no\nAllowUsers {}\n"
                           "Subsystem sftp internal-sftp\nPidFile {}\n",
                           port, hostKey, user, (dir / "sshd.pid").string()));
    fs::create_directories("/run/sshd");
    auto pid = spawnProgram({"/usr/sbin/sshd", "-D", "-f", conf, "-E", (dir / "sshd.log").string()});
    EXPECT_TRUE(pid) << pid.error().text;
    pid_ = pid.value_or(0);
    EXPECT_TRUE(waitUntil([port] { return answers(port); })) << slurp(dir / "sshd.log");
  }
  ~Sshd() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      waitProgram(pid_);
    }
  }

 private:
  pid_t pid_ = 0;
};

class SftpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // scp starts the program itself as its askpass helper: never with a vendor-list address.
    ::setenv("ZOZUV_VENDOR_URL", "", 1);
    std::mt19937 rng(std::random_device{}());
    user = fmt::format("zzssh{}", rng() % 100000);
    password = "pw-" + std::to_string(rng());
    home = "/home/" + user;
    dir = std::make_unique<TempDir>("sshd");
    run({"useradd", "-m", "-s", "/bin/bash", user});
    run({"chpasswd"}, user + ":" + password + "\n");
    for (const char* k : {"hostA", "hostB", "userkey"})
      run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", *dir / k});
    fs::create_directories(home + "/.ssh");
    fs::create_directories(home + "/up");
    fs::copy_file(*dir / "userkey.pub", home + "/.ssh/authorized_keys");
    run({"chown", "-R", user + ":" + user, home});
    run({"chmod", "700", home + "/.ssh"});
    port = freePort();
    server = std::make_unique<Sshd>(dir->path(), *dir / "hostA", user, port);
    setAskpassProgram(ZOZUV_BIN);
  }
  static void TearDownTestSuite() {
    server.reset();
    runWithTimeout({"userdel", "-r", "-f", user}, 60s);
    dir.reset();
  }
  void SetUp() override {
    setKnownHostsPath(tmp / "known_hosts");
    const char* old = std::getenv("XDG_CONFIG_HOME");
    savedHome = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
    spit(tmp / "a.zip", "archive bytes " + std::to_string(std::random_device{}()));
  }
  void TearDown() override {
    if (savedHome) ::setenv("XDG_CONFIG_HOME", savedHome->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }

  BackupCfg settings(const std::string& pw, const std::string& key = "", const std::string& remote = "up") {
    BackupCfg b;
    b.dest = "sftp";
    b.host = " 127.0.0.1 ";
    b.port = port;
    b.user = user;
    if (!pw.empty()) b.password = *protectSecret(pw);
    b.key_file = key;
    b.remote_dir = remote;
    return b;
  }

  static inline std::string user, password, home;
  static inline int port = 0;
  static inline std::unique_ptr<TempDir> dir;
  static inline std::unique_ptr<Sshd> server;
  TempDir tmp{"sftp-case"};
  std::optional<std::string> savedHome;
};

TEST_F(SftpTest, PasswordKeyOrBothDeliverAndTheNewServersKeyIsRecorded) {
  struct Case {
    const char* what;
    std::string pw, key, remote;
  };
  const Case cases[] = {
      {"password, Windows-style folder", password, "", "up\\"},
      {"key alone", "", *dir / "userkey", "up"},
      {"key offered after a wrong password", "wrong", *dir / "userkey", "up/"},
      {"password with a key", password, *dir / "userkey", home + "/up"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = fmt::format("Zozuv-backup-1403-01-01-02{:02d}.zip", n++);
    auto st = sftpUpload(tmp / "a.zip", name, settings(c.pw, c.key, c.remote));
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_EQ(slurp(home + "/up/" + name), slurp(tmp / "a.zip"));
  }
  // Recorded in the file of its own (host names may be hashed there).
  std::string key = slurp(*dir / "hostA.pub");
  key = key.substr(0, key.find(' ', key.find(' ') + 1));  // "ssh-ed25519 AAAA..."
  EXPECT_NE(slurp(tmp / "known_hosts").find(key), std::string::npos) << key;
}

TEST_F(SftpTest, FailuresAreTurnedIntoTheirMessages) {
  struct Case {
    const char* what;
    BackupCfg b;
    std::string prefix;
  };
  BackupCfg noUser = settings(password);
  noUser.user = " ";
  const Case cases[] = {
      {"no user", noUser, "آدرس سرور و نام کاربری SFTP را وارد کنید"},
      {"wrong password", settings("wrong"), "ورود به SFTP ناموفق بود (نام کاربری، رمز یا کلید). "},
      {"neither password nor key", settings(""), "ورود به SFTP ناموفق بود (نام کاربری، رمز یا کلید). "},
      {"missing folder", settings(password, "", "not/there"), "پوشه مقصد روی سرور وجود ندارد؛ آن را روی سرور بسازید. "},
  };
  for (const Case& c : cases) {
    auto st = sftpUpload(tmp / "a.zip", "n.zip", c.b);
    ASSERT_FALSE(st) << c.what;
    EXPECT_TRUE(st.error().text.starts_with(c.prefix)) << c.what << ": " << st.error().text;
    if (c.prefix.ends_with(". ")) EXPECT_GT(st.error().text.size(), c.prefix.size() + 3) << "scp's last line is added";
  }
}

TEST_F(SftpTest, ShellSyntaxInTheFolderOrUserRunsNothing) {
  std::string marker = tmp / "pwned";
  const std::vector<std::pair<std::string, std::string>> cases{
      {user, "up/$(touch " + marker + ")"},
      {user, "up;touch " + marker + ";"},
      {user, "`touch " + marker + "`"},
      {"-oProxyCommand=touch " + marker, "up"},
  };
  for (const auto& [u, remote] : cases) {
    BackupCfg b = settings(password, "", remote);
    b.user = u;
    (void)sftpUpload(tmp / "a.zip", "n.zip", b);
    EXPECT_FALSE(fs::exists(marker)) << u << " " << remote;
  }
}

TEST_F(SftpTest, AWrongPasswordOfAScheduledRunLandsInLastError) {
  DataFolder data;
  auto store = std::move(*Store::open(data.dir.str()));
  auto mon = std::move(*Monitor::create(*store));
  mon->updateBackup([&](BackupCfg& b) { b = settings("not it"); });
  ASSERT_FALSE(RunBackup(*mon));
  EXPECT_TRUE(mon->Backup().last_error.starts_with("ورود به SFTP ناموفق بود")) << mon->Backup().last_error;
  mon->updateBackup([&](BackupCfg& b) { b.password = *protectSecret(password); });
  auto r = RunBackup(*mon);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(fs::exists(home + "/up/" + *r));
}

TEST_F(SftpTest, AChangedServerKeyIsRefused) {
  int other = freePort();
  {
    Sshd first(dir->path(), *dir / "hostA", user, other);
    BackupCfg b = settings(password);
    b.port = other;
    ASSERT_TRUE(sftpUpload(tmp / "a.zip", "k.zip", b));
  }
  Sshd impostor(dir->path(), *dir / "hostB", user, other);
  BackupCfg b = settings(password);
  b.port = other;
  auto st = sftpUpload(tmp / "a.zip", "k2.zip", b);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text.starts_with("کلید سرور تغییر کرده است (احتمال جعل سرور). ")) << st.error().text;
  EXPECT_FALSE(fs::exists(home + "/up/k2.zip"));
}

TEST(Askpass, TheProgramAnswersThePasswordAndRefusesHostKeyQuestions) {
  ChildOptions o;
  o.env = {{"RAZ_AZUROVA", "s3cret pass"}, {"SSH_ASKPASS", ZOZUV_BIN}, {"ZOZUV_VENDOR_URL", ""}};
  auto pw = runChild({ZOZUV_BIN, "zz@127.0.0.1's password: "}, 60s, o);
  EXPECT_EQ(pw.exitStatus, 0);
  EXPECT_EQ(pw.out, "s3cret pass\n");
  auto question = runChild({ZOZUV_BIN, "Are you sure you want to continue connecting (yes/no/[fingerprint])?"}, 60s, o);
  EXPECT_EQ(question.exitStatus, 0);
  EXPECT_EQ(question.out, "no\n");
}

TEST(LastLine, IsTheLastNonEmptyLineTrimmed) {
  EXPECT_EQ(lastLine("  one\ntwo  \n\n"), "two");
  EXPECT_EQ(lastLine(" single "), "single");
  EXPECT_EQ(lastLine(""), "");
}

}  // namespace
}  // namespace zozuv
