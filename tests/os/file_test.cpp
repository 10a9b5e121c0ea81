#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "os/file.h"
#include "support/temp_dir.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;

TEST(WriteAtomic, ReplacesAnExistingFileWholeAndLeavesNoTemporary) {
  TempDir dir;
  std::string path = dir / "config.json";
  spit(path, "an older and much longer text than the new one");
  // A temporary left by a crash is longer too: its tail must not survive into the new file.
  spit(path + ".tmp", std::string(200, 'x'));
  ASSERT_TRUE(writeAtomic(path, std::string("new\0text", 8)));
  EXPECT_EQ(slurp(path), std::string("new\0text", 8));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(WriteAtomic, FailureLeavesTheFileAsItWasAndNamesThePath) {
  TempDir dir;
  auto st = writeAtomic(dir / "missing/config.json", "x");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text.find(dir / "missing/config.json.tmp"), std::string::npos) << st.error().text;

  // A folder in the way of the rename: the old content stays.
  std::string path = dir / "kept";
  fs::create_directories(path + "/inside");
  auto blocked = writeAtomic(path, "x");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(fs::is_directory(path + "/inside"));
}

TEST(ReadWhole, ReadsEveryByteAndTellsAMissingFileApart) {
  TempDir dir;
  std::string bytes(200000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  spit(dir.path() / "big", bytes);
  auto got = readWhole(dir / "big");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, bytes);

  auto missing = readWhole(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error()));
  auto folder = readWhole(dir.str());
  ASSERT_FALSE(folder);
  EXPECT_FALSE(isNotFound(folder.error()));
  EXPECT_EQ(ioError("read", "p", missing.error()).text, "read p: No such file or directory");
}

TEST(File, AppendsAfterWhatIsThereAndReadsAtAnOffset) {
  TempDir dir;
  std::string path = dir / "log";
  spit(path, "first\n");
  {
    auto f = File::open(path, OpenFor::readAppend);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->writeAll("second\n"));
    char last = 0;
    auto got = f->readAt(&last, 1, *f->size() - 1);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 1u);
    EXPECT_EQ(last, '\n');
    ASSERT_TRUE(f->truncate(9));
    EXPECT_EQ(*f->size(), 9u);
    EXPECT_TRUE(f->isPlainFile());
  }
  EXPECT_EQ(slurp(path), "first\nsec");

  auto again = File::open(path, OpenFor::createNew);
  ASSERT_FALSE(again);
  auto fresh = File::open(dir / "fresh", OpenFor::createNew, 0600);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fs::status(dir.path() / "fresh").permissions() & fs::perms::all, fs::perms(0600));
}

TEST(File, OneOwnerClosesOnce) {
  TempDir dir;
  spit(dir.path() / "a", "abc");
  auto f = File::open(dir / "a", OpenFor::read);
  ASSERT_TRUE(f);
  File moved = std::move(*f);
  EXPECT_FALSE(f->isOpen());
  ASSERT_TRUE(moved.isOpen());
  // The moved-from owner, moved on and ended, closes nothing that the new owner still reads.
  { File gone = std::move(*f); }
  char buf[4] = {};
  auto n = moved.readUpTo(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "abc");
  EXPECT_TRUE(moved.close());
  EXPECT_FALSE(moved.isOpen());
}

TEST(File, OpeningAPipeForReadingDoesNotHang) {
  TempDir dir;
  std::string fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto f = File::open(fifo, OpenFor::read);
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->isPlainFile());
}

TEST(MakeFolders, MakesEveryMissingParentWithTheBitsAndFailsUnderAFile) {
  TempDir dir;
  mode_t saved = ::umask(0);
  auto made = makeFolders(dir / "a/b/c", 0750);
  ::umask(saved);
  ASSERT_TRUE(made);
  for (const char* p : {"a", "a/b", "a/b/c"}) {
    EXPECT_EQ(fs::status(dir.path() / p).permissions(), fs::perms(0750)) << p;
  }
  EXPECT_TRUE(makeFolders(dir / "a/b/c", 0750));  // already there

  spit(dir.path() / "file", "x");
  auto under = makeFolders(dir / "file/sub", 0755);
  ASSERT_FALSE(under);
  EXPECT_NE(under.error().text.find(dir / "file"), std::string::npos) << under.error().text;
  EXPECT_FALSE(makeFolders(dir / "file", 0755));
}

TEST(ListFolder, NamesEntriesAndTellsRealFoldersApart) {
  TempDir dir;
  fs::create_directories(dir.path() / "day");
  spit(dir.path() / "file", "x");
  fs::create_directory_symlink(dir.path() / "day", dir.path() / "link");
  auto entries = listFolder(dir.str());
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "day");
  EXPECT_TRUE(entries[0].isFolder);
  EXPECT_EQ(entries[1].name, "file");
  EXPECT_FALSE(entries[1].isFolder);
  EXPECT_EQ(entries[2].name, "link");
  EXPECT_FALSE(entries[2].isFolder);
  EXPECT_TRUE(listFolder(dir / "none").empty());
}

TEST(Paths, SizeTimeRemovalAndReplacement) {
  TempDir dir;
  spit(dir.path() / "a", "12345");
  EXPECT_EQ(plainFileSize(dir / "a").value_or(0), 5u);
  EXPECT_FALSE(plainFileSize(dir.str()));
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a").c_str(), times, 0), 0);
  EXPECT_EQ(modifiedTime(dir / "a").value_or(0), 1000000000);
  EXPECT_FALSE(modifiedTime(dir / "none"));
  spit(dir.path() / "b", "old");
  ASSERT_TRUE(replaceFile(dir / "a", dir / "b"));
  EXPECT_EQ(slurp(dir.path() / "b"), "12345");
  EXPECT_FALSE(pathExists(dir / "a"));
  EXPECT_TRUE(removeFile(dir / "b"));
  EXPECT_TRUE(removeFile(dir / "b"));  // a missing file is no error
  EXPECT_FALSE(pathExists(dir / "b"));
}

}  // namespace
}  // namespace zozuv
