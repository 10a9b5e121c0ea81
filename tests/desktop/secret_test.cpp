#include "desktop/secret.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/base64.h"
#include "desktop/data_protection.h"
#include "os/process.h"
#include "support/repeat.h"
#include "support/temp_dir.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;

// Started with ZOZUV_SECRET_STEP set, this test program is a fresh process that does one step
// and ends before any test runs: "protect" prints the stored form of the secret, "unprotect"
// the secret of the stored form. Input and output travel in base64 (secrets may hold any
// byte); ZOZUV_SECRET_MACHINE_ID names the machine-id file to use.
[[maybe_unused]] const bool helperStep = [] {
  const char* step = std::getenv("ZOZUV_SECRET_STEP");
  if (!step) return false;
  if (const char* id = std::getenv("ZOZUV_SECRET_MACHINE_ID")) setMachineIdFile(id);
  const char* input = std::getenv("ZOZUV_SECRET_INPUT");
  auto in = decodeBase64(input ? input : "");
  if (!in) std::_Exit(2);
  std::string out;
  if (std::string(step) == "protect") {
    auto stored = protectSecret(*in);
    if (!stored) std::_Exit(1);
    out = *stored;
  } else {
    out = unprotectSecret(*in);
  }
  out = encodeBase64(out);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  std::_Exit(0);
}();

// Sets environment variables for the life of the object and puts the old values back.
class EnvVars {
 public:
  void set(const char* name, const std::string& value) {
    keep(name);
    ::setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    keep(name);
    ::unsetenv(name);
  }
  ~EnvVars() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

 private:
  void keep(const char* name) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A user configuration folder of the test's own (not made yet: protecting makes it) and a
// machine id of its own.
class SecretTest : public testing::Test {
 protected:
  void SetUp() override {
    useConfig(dir.path() / "config");
    machineId = dir.path() / "machine-id";
    spit(machineId, "0123456789abcdef0123456789abcdef\n");
    setMachineIdFile(machineId.string());
  }
  void TearDown() override { setMachineIdFile(""); }

  void useConfig(const fs::path& folder) {
    config = folder;
    env.set("XDG_CONFIG_HOME", folder.string());
  }
  fs::path keyFile() const { return config / "Zozuv" / "secret.key"; }

  std::string protect(std::string_view secret) {
    auto stored = protectSecret(secret);
    EXPECT_TRUE(stored) << stored.error().text;
    return stored.value_or("");
  }

  // One step of the helper above in a fresh process of this program.
  std::string inNewProcess(const char* step, const std::string& input) {
    EnvVars vars;
    vars.set("ZOZUV_SECRET_STEP", step);
    vars.set("ZOZUV_SECRET_INPUT", encodeBase64(input));
    vars.set("ZOZUV_SECRET_MACHINE_ID", machineId.string());
    auto self = fs::read_symlink("/proc/self/exe").string();
    auto run = runWithTimeout({self}, std::chrono::seconds(60));
    EXPECT_FALSE(run.error) << step << ": " << run.error->text;
    auto out = decodeBase64(run.out);
    EXPECT_TRUE(out) << run.out;
    return out.value_or("");
  }

  TempDir dir{"secret"};
  EnvVars env;
  fs::path config, machineId;
};

std::string blobOf(const std::string& stored) {
  EXPECT_TRUE(stored.starts_with("dpapi:")) << stored;
  return decodeBase64(stored.substr(6)).value_or("");
}

std::string withBlob(const std::string& blob) { return "dpapi:" + encodeBase64(blob); }

std::string allBytes() {
  std::string bytes;
  for (int i = 0; i < 256; i++) bytes.push_back(static_cast<char>(i));
  return bytes;
}

TEST_F(SecretTest, RoundTripsAnyText) {
  const std::string secrets[] = {
      "p", "hunter2", "گذرواژهٔ سرور ۱۴۰۳", std::string("nul\0inside", 10), allBytes(), repeat("رمز", 20000),
  };
  for (const auto& secret : secrets) {
    std::string stored = protect(secret);
    EXPECT_EQ(unprotectSecret(stored), secret) << stored;
    // A fresh nonce per blob: the same secret never gives the same stored text twice.
    EXPECT_NE(protect(secret), stored);
    // The blob carries the secret sealed, not as it is.
    if (secret.size() >= 4) EXPECT_EQ(blobOf(stored).find(secret), std::string::npos);
  }
}

TEST_F(SecretTest, EmptySecretIsStoredEmptyWithoutTouchingTheKey) {
  auto stored = protectSecret("");
  ASSERT_TRUE(stored) << stored.error().text;
  EXPECT_EQ(*stored, "");
  EXPECT_FALSE(fs::exists(config));
}

TEST_F(SecretTest, KeyFileAndFolderAreTheUsersOnlyWhateverTheUmask) {
  mode_t old = ::umask(0277);
  auto stored = protectSecret("pw");
  ::umask(old);
  ASSERT_TRUE(stored) << stored.error().text;
  struct stat st {};
  ASSERT_EQ(::lstat(keyFile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(keyFile().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(unprotectSecret(*stored), "pw");
}

TEST_F(SecretTest, ReadsEveryStoredForm) {
  protect("a key file exists, so dpapi failures below are the blob's own");
  struct Case {
    std::string stored, want;
  };
  const Case cases[] = {
      {"", ""},
      {"dpapi:", ""},
      {"dpapi:!!!!", ""},
      {"dpapi:AAAA=", ""},
      {withBlob("too short"), ""},
      {withBlob(repeat("x", 64)), ""},
      {"dpapi", "dpapi"},
      {"DPAPI:aGVsbG8=", "DPAPI:aGVsbG8="},
      {" dpapi:aGVsbG8=", " dpapi:aGVsbG8="},
      {"hunter2", "hunter2"},
      {"رمز عبور", "رمز عبور"},
      {"b64:aGVsbG8=", "hello"},
      {"b64:2LHZhdiy", "رمز"},
      {"b64:AP8=", std::string("\0\xff", 2)},
      {"b64:aGVsbG8!!!", "hello"},
      {"b64:aGVs*bG8=", "hel"},
      {"b64:", ""},
      {"b64:!!", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unprotectSecret(c.stored), c.want) << c.stored;
}

TEST_F(SecretTest, DamagedBlobGivesTheEmptySecret) {
  const std::string blob = blobOf(protect("the secret"));
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  };
  const Case cases[] = {
      {"nonce", [](std::string& b) { b[0] ^= 1; }},
      {"tag", [](std::string& b) { b[24] ^= 0x80; }},
      {"sealed text", [](std::string& b) { b.back() ^= 1; }},
      {"cut short by one", [](std::string& b) { b.pop_back(); }},
      {"one byte more", [](std::string& b) { b.push_back('x'); }},
      {"nonce and tag only", [](std::string& b) { b.resize(40); }},
      {"shorter than nonce and tag", [](std::string& b) { b.resize(39); }},
  };
  ASSERT_EQ(unprotectSecret(withBlob(blob)), "the secret");
  for (const auto& c : cases) {
    std::string damaged = blob;
    c.damage(damaged);
    EXPECT_EQ(unprotectSecret(withBlob(damaged)), "") << c.what;
  }
}

TEST_F(SecretTest, NextProcessReadsWhatThisOneStored) {
  const std::string secret = std::string("رمز\0ِ سرور", 18) + allBytes();
  // The first process makes the key file; the next ones only read it.
  std::string stored = inNewProcess("protect", secret);
  ASSERT_TRUE(stored.starts_with("dpapi:")) << stored;
  EXPECT_EQ(inNewProcess("unprotect", stored), secret);
  EXPECT_EQ(unprotectSecret(stored), secret);
  EXPECT_EQ(inNewProcess("unprotect", protect("from this process")), "from this process");
}

TEST_F(SecretTest, ProcessesMakingTheKeyAtOnceAgreeOnIt) {
  constexpr int rounds = 8;
  constexpr int children = 6;
  for (int round = 0; round < rounds; round++) {
    useConfig(dir.path() / ("race" + std::to_string(round)));
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> pids;
    std::vector<int> outs;
    for (int i = 0; i < children; i++) {
      int out[2];
      ASSERT_EQ(::pipe(out), 0);
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(go[1]);
        ::close(out[0]);
        char c;
        // Every child waits here until the parent lets them all go at once.
        while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
        }
        auto stored = protectSecret("secret of child " + std::to_string(i));
        if (!stored) ::_exit(1);
        if (::write(out[1], stored->data(), stored->size()) != static_cast<ssize_t>(stored->size())) ::_exit(2);
        ::_exit(0);
      }
      ::close(out[1]);
      pids.push_back(pid);
      outs.push_back(out[0]);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (int i = 0; i < children; i++) {
      std::string stored;
      char buf[512];
      for (ssize_t n; (n = ::read(outs[i], buf, sizeof buf)) > 0;) stored.append(buf, n);
      ::close(outs[i]);
      int status = 0;
      ASSERT_EQ(::waitpid(pids[i], &status, 0), pids[i]);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << " child " << i;
      EXPECT_EQ(unprotectSecret(stored), "secret of child " + std::to_string(i)) << "round " << round;
    }
    // Only the key itself is left: no temporary file of a loser.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(keyFile().parent_path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"secret.key"}) << "round " << round;
  }
}

TEST_F(SecretTest, OpensOnlyUnderTheMachineAndKeyItWasMadeWith) {
  const std::string stored = protect("pw");

  auto otherMachine = dir.path() / "other-machine-id";
  spit(otherMachine, "fedcba9876543210fedcba9876543210\n");
  setMachineIdFile(otherMachine.string());
  EXPECT_EQ(unprotectSecret(stored), "");
  // The same key file serves the other machine, with secrets of its own.
  const std::string there = protect("there");
  EXPECT_EQ(unprotectSecret(there), "there");

  setMachineIdFile(machineId.string());
  EXPECT_EQ(unprotectSecret(there), "");
  EXPECT_EQ(unprotectSecret(stored), "pw");

  // A machine without an id can neither protect nor open.
  for (const char* content : {"", " \n"}) {
    auto noId = dir.path() / "no-id";
    spit(noId, content);
    setMachineIdFile(noId.string());
    EXPECT_FALSE(protectSecret("x"));
    EXPECT_EQ(unprotectSecret(stored), "");
  }
  setMachineIdFile((dir.path() / "missing").string());
  EXPECT_FALSE(protectSecret("x"));
  EXPECT_EQ(unprotectSecret(stored), "");
  setMachineIdFile(machineId.string());

  // A new key file (the old one lost) opens none of the old secrets.
  fs::remove(keyFile());
  EXPECT_EQ(unprotectSecret(stored), "");
  EXPECT_FALSE(fs::exists(keyFile())) << "reading never makes a key";
  EXPECT_EQ(unprotectSecret(protect("new")), "new");
  EXPECT_EQ(unprotectSecret(stored), "");
}

TEST_F(SecretTest, UntrustworthyKeyFileIsRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> spoil;
  };
  const Case cases[] = {
      {"readable by others", [](const fs::path& k) { fs::permissions(k, fs::perms(0644)); }},
      {"writable by the group", [](const fs::path& k) { fs::permissions(k, fs::perms(0620)); }},
      {"read-only", [](const fs::path& k) { fs::permissions(k, fs::perms(0400)); }},
      {"31 bytes", [](const fs::path& k) { fs::resize_file(k, 31); }},
      {"33 bytes", [](const fs::path& k) { fs::resize_file(k, 33); }},
      {"a link to a good key",
       [](const fs::path& k) {
         fs::rename(k, k.parent_path() / "real.key");
         fs::create_symlink("real.key", k);
       }},
      {"a folder",
       [](const fs::path& k) {
         fs::remove(k);
         fs::create_directory(k);
       }},
      {"a pipe",
       [](const fs::path& k) {
         fs::remove(k);
         ASSERT_EQ(::mkfifo(k.c_str(), 0600), 0);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    useConfig(dir.path() / ("case" + std::to_string(n++)));
    const std::string stored = protect("pw");
    c.spoil(keyFile());
    auto before = fs::symlink_status(keyFile());
    std::string bytes = fs::is_regular_file(before) ? slurp(keyFile()) : "";

    EXPECT_EQ(unprotectSecret(stored), "") << c.what;
    auto again = protectSecret("pw");
    EXPECT_FALSE(again) << c.what;

    auto after = fs::symlink_status(keyFile());
    EXPECT_EQ(after.type(), before.type()) << c.what;
    EXPECT_EQ(after.permissions(), before.permissions()) << c.what;
    if (fs::is_regular_file(after)) EXPECT_EQ(slurp(keyFile()), bytes) << c.what;
  }
}

TEST_F(SecretTest, KeyFileOfAnotherUserIsRefused) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root to give the key file away";
  const std::string stored = protect("pw");
  ASSERT_EQ(::chown(keyFile().c_str(), 65534, 65534), 0);
  EXPECT_EQ(unprotectSecret(stored), "");
  EXPECT_FALSE(protectSecret("pw"));
  // Taken back, the same file opens the secret again: the owner alone made the difference.
  ASSERT_EQ(::chown(keyFile().c_str(), 0, 0), 0);
  EXPECT_EQ(unprotectSecret(stored), "pw");
}

// The configuration copied to another account on the same machine: that account has a key of
// its own and gets the empty secret.
TEST_F(SecretTest, AnotherAccountCannotOpenTheSecret) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root to become an unprivileged user";
  const std::string stored = protect("pw");
  auto theirs = dir.path() / "nobody-config";
  fs::create_directory(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  fs::permissions(dir.path(), fs::perms(0711));
  fs::permissions(machineId, fs::perms(0644));

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    ::setenv("XDG_CONFIG_HOME", theirs.c_str(), 1);
    auto own = protectSecret("mine");
    if (!own || unprotectSecret(*own) != "mine") ::_exit(11);
    ::_exit(unprotectSecret(stored).empty() ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not become nobody, 11: nobody could not protect "
                                       "its own secret, 12: nobody opened ours";
}

TEST_F(SecretTest, NoConfigurationFolderFailsWithoutACrash) {
  const std::string stored = protect("pw");

  spit(dir.path() / "a-file", "x");
  useConfig(dir.path() / "a-file");
  EXPECT_FALSE(protectSecret("pw"));
  EXPECT_EQ(unprotectSecret(stored), "");

  env.unset("XDG_CONFIG_HOME");
  env.unset("HOME");
  auto failed = protectSecret("pw");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().text.empty());
  EXPECT_EQ(unprotectSecret(stored), "");
}

}  // namespace
}  // namespace zozuv
