#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "os/process.h"
#include "os/program.h"
#include "support/temp_dir.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProbe = "ZOZUV_PROGRAM_PATH_PROBE";

TEST(ProgramPath, IsTheRunningFile) {
  auto path = programPath();
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(*path, fs::read_symlink("/proc/self/exe").string());
}

TEST(ProgramArguments, AreMainsArguments) {
  EXPECT_EQ(programArguments(), ::testing::internal::GetArgvs());
}

TEST(MachineName, IsTheSystemsName) {
  char buf[256] = {};
  ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(machineName(), buf);
}

// Run in a copy of this program by the test below: removes its own file, reports the path,
// puts a new file in its place and reports the path again. Without the copy's variable it does
// nothing, so that it never removes the real program.
TEST(ProgramPath, DISABLED_ProbeInACopy) {
  if (!std::getenv(kProbe)) return;
  std::string self = fs::read_symlink("/proc/self/exe").string();
  fs::remove(self);
  auto gone = programPath();
  std::printf("gone=%s\n", gone ? gone->c_str() : "error");
  fs::copy_file(std::getenv(kProbe), self);
  auto replaced = programPath();
  std::printf("replaced=%s\n", replaced ? replaced->c_str() : "error");
}

TEST(ProgramPath, AfterAnUpgradeInPlaceIsTheNewFile) {
  TempDir dir;
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string copy = dir / "zozuv";
  fs::copy_file(self, copy);
  CommandOutput out = runChild({copy, "--gtest_also_run_disabled_tests", "--gtest_filter=ProgramPath.DISABLED_ProbeInACopy"}, std::chrono::seconds(60),
                               ChildOptions{.env = {{kProbe, self}}});
  ASSERT_FALSE(out.error) << out.error->text << "\n" << out.out;
  // While nothing is at the old place, the system's own name is all there is; once the new
  // file is there, it is the one to start.
  EXPECT_NE(out.out.find("gone=" + copy + " (deleted)\n"), std::string::npos) << out.out;
  EXPECT_NE(out.out.find("replaced=" + copy + "\n"), std::string::npos) << out.out;
}

}  // namespace
}  // namespace zozuv
