#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/log.h"
#include "startup/log_file.h"
#include "support/temp_dir.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;

void writeBytes(const fs::path& p, std::size_t n, char fill) {
  std::ofstream(p, std::ios::binary) << std::string(n, fill);
}

TEST(LogRotation, OnlyALogLargerThanOneMebibyteMovesAside) {
  struct Case {
    std::size_t size;
    bool moved;
  };
  const Case cases[] = {{0, false}, {1048575, false}, {1048576, false}, {1048577, true}};
  for (const auto& c : cases) {
    TempDir dir;
    fs::path log = dir.path() / "zozuv.log";
    fs::path old = dir.path() / "zozuv.log.old";
    writeBytes(old, 3, 'o');  // an earlier .old is replaced
    writeBytes(log, c.size, 'x');
    rotateLog(log.string());
    EXPECT_EQ(fs::exists(log), !c.moved) << c.size;
    EXPECT_EQ(fs::file_size(old), c.moved ? c.size : 3u) << c.size;
  }
}

TEST(LogRotation, MissingLogIsNoError) {
  TempDir dir;
  rotateLog((dir.path() / "zozuv.log").string());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(LogRotation, OpenLogFileStartsAFreshLogAfterMovingTheOldOne) {
  TempDir dir;
  writeBytes(dir.path() / "zozuv.log", 1048577, 'x');
  ASSERT_TRUE(openLogFile(dir.str()));
  logLine("test: first line");
  std::string content = slurp(dir.path() / "zozuv.log");
  EXPECT_NE(content.find(" test: first line\n"), std::string::npos);
  EXPECT_EQ(content.find('x'), std::string::npos);
  EXPECT_EQ(fs::file_size(dir.path() / "zozuv.log.old"), 1048577u);
}

TEST(LogRotation, UnopenableLogIsReported) {
  TempDir dir;
  fs::create_directory(dir.path() / "zozuv.log");  // a folder where the file should be
  EXPECT_FALSE(openLogFile(dir.str()));
}

}  // namespace
}  // namespace zozuv
