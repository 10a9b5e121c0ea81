#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "startup/startup.h"
#include "support/temp_dir.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;

// A program folder with the files a test puts into it, and a per-user configuration folder.
class DataDirTest : public testing::Test {
 protected:
  void SetUp() override {
    program = root.path() / "program";
    config = root.path() / "config";
    fs::create_directories(program);
    fs::create_directories(config);
  }
  std::string choose(const std::string& option = "", std::string configHome = "-") {
    return chooseDataDirIn(option, program.string(), configHome == "-" ? config.string() : configHome);
  }
  // The choice as seen by a user who may not write to the program folder. Root may write
  // anywhere, so the choice runs in a child that drops to the unprivileged "nobody" first.
  std::string chooseWithoutWriteAccess(std::string configHome = "-") {
    fs::permissions(root.path(), fs::perms(0755));
    fs::permissions(program, fs::perms(0555));
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out[0]);
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
        ::_exit(3);
      std::string got = choose("", configHome);
      if (::write(out[1], got.data(), got.size()) != static_cast<ssize_t>(got.size())) ::_exit(4);
      ::_exit(0);
    }
    ::close(out[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return got;
  }

  TempDir root;
  fs::path program, config;
};

TEST_F(DataDirTest, ExplicitOptionIsTakenAsItIs) {
  fs::create_directory(program / "Vadura-data");
  EXPECT_EQ(choose("relative/data"), "relative/data");
  EXPECT_TRUE(fs::exists(program / "Vadura-data"));
  EXPECT_FALSE(fs::exists(program / "Zozuv-data"));
}

TEST_F(DataDirTest, FreshInstallUsesTheFolderBesideTheProgram) {
  EXPECT_EQ(choose(), (program / "Zozuv-data").string());
  EXPECT_TRUE(fs::is_directory(program / "Zozuv-data"));
  // The write check leaves nothing behind.
  EXPECT_TRUE(fs::is_empty(program / "Zozuv-data"));
}

TEST_F(DataDirTest, LegacyFolderIsRenamedWithItsContent) {
  fs::create_directory(program / "Vadura-data");
  std::ofstream(program / "Vadura-data" / "config.json") << "{}";
  EXPECT_EQ(choose(), (program / "Zozuv-data").string());
  EXPECT_FALSE(fs::exists(program / "Vadura-data"));
  EXPECT_TRUE(fs::exists(program / "Zozuv-data" / "config.json"));
}

TEST_F(DataDirTest, ExistingNewFolderWinsOverLegacy) {
  fs::create_directory(program / "Vadura-data");
  fs::create_directory(program / "Zozuv-data");
  EXPECT_EQ(choose(), (program / "Zozuv-data").string());
  EXPECT_TRUE(fs::exists(program / "Vadura-data"));
}

TEST_F(DataDirTest, FailedRenameKeepsUsingTheLegacyFolder) {
  fs::create_directory(program / "Vadura-data");
  EXPECT_EQ(chooseWithoutWriteAccess(), (program / "Vadura-data").string());
  EXPECT_TRUE(fs::exists(program / "Vadura-data"));
}

TEST_F(DataDirTest, UnwritableProgramFolderFallsBackToTheUserFolder) {
  EXPECT_EQ(chooseWithoutWriteAccess(), (config / "Zozuv").string());
  EXPECT_FALSE(fs::exists(program / "Zozuv-data"));
}

TEST_F(DataDirTest, UnknownUserFolderLeavesTheProgramFolderChoice) {
  EXPECT_EQ(chooseWithoutWriteAccess(""), (program / "Zozuv-data").string());
}

TEST(Writable, CreatesMissingParentsWithMode0755AndFailsUnderAFile) {
  TempDir root;
  mode_t saved = ::umask(0);
  bool ok = writable((root.path() / "a" / "b").string());
  ::umask(saved);
  EXPECT_TRUE(ok);
  EXPECT_EQ(fs::status(root.path() / "a").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(root.path() / "a" / "b").permissions(), fs::perms(0755));

  std::ofstream(root.path() / "file") << "x";
  EXPECT_FALSE(writable((root.path() / "file" / "sub").string()));
  auto made = makeFolder((root.path() / "file" / "sub").string());
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().text.find((root.path() / "file").string()), std::string::npos)
      << made.error().text;
}

}  // namespace
}  // namespace zozuv
