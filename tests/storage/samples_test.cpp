#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "common/clock.h"
#include "storage/store.h"
#include "storage/store_fixture.h"
#include "support/temp_dir.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;

std::string record(double ts, float rtt) {
  std::string r(12, '\0');
  std::memcpy(r.data(), &ts, 8);
  std::memcpy(r.data() + 8, &rtt, 4);
  return r;
}

// Runs in a zone 3:30 ahead of UTC, so that a day taken in UTC instead of local time shows.
class SampleFiles : public StoreFixture {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) oldTZ = tz;
    ::setenv("TZ", "<+0330>-03:30", 1);
    ::tzset();
    StoreFixture::SetUp();
  }
  void TearDown() override {
    store.reset();
    if (oldTZ) {
      ::setenv("TZ", oldTZ->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  static double localTime(int y, int mon, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
  }

  std::string dayFolder(const std::string& day) const { return dir / ("samples/" + day); }

  // How many of this process's open files lie inside folder.
  static int openFilesUnder(const std::string& folder) {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      auto target = fs::read_symlink(e.path(), ec);
      if (!ec && target.string().starts_with(fs::canonical(folder).string() + "/")) ++n;
    }
    return n;
  }

  std::optional<std::string> oldTZ;
};

TEST_F(SampleFiles, AppendWritesLittleEndianRecordsThatReadBackWithLostProbesAsNaN) {
  double t = localTime(2024, 12, 14, 10, 0, 0) + 0.25;
  ASSERT_TRUE(store->Append({{1, t, 12.5f}, {2, t, 3.0f}}));
  ASSERT_TRUE(store->Append({{1, t + 2, NAN}, {2, t + 2, 4.0f}}));

  std::string path = store->samplePath("2024-12-14", 1);
  EXPECT_EQ(path, dir / "samples/2024-12-14/1.bin");
  std::string bytes = slurp(path);
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(0, 12), record(t, 12.5f));

  auto got = store->Read(1, t - 1, t + 3);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(double(got[0].ts), t);
  EXPECT_EQ(float(got[0].rtt), 12.5f);
  EXPECT_EQ(double(got[1].ts), t + 2);
  EXPECT_TRUE(std::isnan(got[1].rtt));
}

TEST_F(SampleFiles, RoundTripTimesThatCannotBeRealReadAsLostProbes) {
  double t = localTime(2024, 12, 14, 10, 0, 0);
  const float stored[] = {INFINITY, -INFINITY, -0.001f, -1e30f, NAN, 0.0f, 3.25f, 3e38f};
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes += record(t + i, stored[i]);
  spit(store->samplePath("2024-12-14", 2), bytes);
  auto got = store->Read(2, t, t + 8);
  ASSERT_EQ(got.size(), 8u);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::isnan(got[i].rtt)) << i << ": " << got[i].rtt;
  for (int i = 5; i < 8; ++i) EXPECT_EQ(float(got[i].rtt), stored[i]) << i;
  // The same on the path that keeps only part of a file.
  auto part = store->Read(2, t + 1, t + 6);
  ASSERT_EQ(part.size(), 6u);
  EXPECT_TRUE(std::isnan(part[0].rtt));
  EXPECT_EQ(float(part[5].rtt), 3.25f);
}

TEST_F(SampleFiles, ReadKeepsExactlyTheInclusiveRange) {
  double t = localTime(2024, 12, 14, 10, 0, 0);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(store->Append({{1, t + i, float(i)}}));
  struct Case {
    double from, to;
    size_t want;
  } cases[] = {{t, t + 4, 5}, {t + 1, t + 3, 3}, {t + 2, t + 2, 1}, {t + 0.5, t + 0.9, 0},
               {t + 5, t + 10, 0}, {t + 3, t + 1, 0}};
  for (auto c : cases) EXPECT_EQ(store->Read(1, c.from, c.to).size(), c.want) << c.from - t << ".." << c.to - t;
  EXPECT_TRUE(store->Read(99, t, t + 4).empty());
}

TEST_F(SampleFiles, TornLastRecordIsIgnored) {
  double t = localTime(2024, 12, 14, 10, 0, 0);
  std::string path = store->samplePath("2024-12-14", 3);
  spit(path, record(t, 1.5f) + record(t + 2, 2.5f) + "\x01\x02\x03\x04\x05\x06");
  auto got = store->Read(3, t - 10, t + 10);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(float(got[1].rtt), 2.5f);
  auto raw = store->readFile(path);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), 24u);
  EXPECT_FALSE(store->readFile(dir / "samples/none.bin"));
}

// Times taken from another program's dates land a microsecond off whole seconds. An imported
// sample is filed by the day of its time to the tenth of a second, and a moment is stored once
// whichever side of midnight its copies fall on, also beside what the live writer filed by the
// unrounded time in the day before.
TEST_F(SampleFiles, ImportDecidesDaysAndDuplicatesOnTheTimeToTheTenth) {
  double midnight = localTime(2024, 12, 15, 0, 0, 0);
  std::string before = "2024-12-14", after = "2024-12-15";
  ASSERT_EQ(dayOf(midnight - 1e-6), before);
  auto files = [&](std::int64_t id) {
    auto size = [&](const std::string& day) -> std::uintmax_t {
      std::error_code ec;
      auto n = fs::file_size(store->samplePath(day, id), ec);
      return ec ? 0 : n / 12;
    };
    return std::make_pair(size(before), size(after));
  };

  // One moment, read a microsecond early and a microsecond late: one sample, on the new day.
  auto n = store->ImportSamples(1, {{midnight - 1e-6, 1.0f}, {midnight + 1e-6, 2.0f}});
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(files(1), std::make_pair(std::uintmax_t{0}, std::uintmax_t{1}));
  // Read finds it however close to midnight the range ends.
  EXPECT_EQ(store->Read(1, midnight - 10, midnight - 5e-7).size(), 1u);
  // The same moment again in a later import, this time late first: nothing new.
  n = store->ImportSamples(1, {{midnight + 1e-6, 3.0f}});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);

  // The live writer put a sample just before midnight into the old day's file; an imported
  // copy of that moment (to the tenth) is no new sample, a tenth later is.
  ASSERT_TRUE(store->Append({{2, midnight - 0.03, 4.0f}}));
  n = store->ImportSamples(2, {{midnight + 0.01, 5.0f}, {midnight - 1e-6, 6.0f}, {midnight + 0.1, 7.0f}});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(files(2), std::make_pair(std::uintmax_t{1}, std::uintmax_t{1}));
  auto got = store->Read(2, midnight - 1, midnight + 1);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(float(got[0].rtt), 4.0f);
  EXPECT_EQ(float(got[1].rtt), 7.0f);
}

TEST_F(SampleFiles, AppendsStartOnARecordBoundaryAfterATornTail) {
  double t = localTime(2024, 12, 14, 10, 0, 0);
  std::string path = store->samplePath("2024-12-14", 4);
  auto wholeRecords = [&](std::size_t n) {
    std::string bytes = slurp(path);
    EXPECT_EQ(bytes.size(), n * 12) << "the file holds a piece of a record";
    auto got = store->Read(4, t - 1, t + 1000);
    ASSERT_EQ(got.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(double(got[i].ts), t + double(i)) << i;
      EXPECT_EQ(float(got[i].rtt), float(i)) << i;
    }
  };

  // A file left with a piece of a record (a crash, or a copy cut short): 10 records + 5 bytes.
  std::string made;
  for (int i = 0; i < 10; ++i) made += record(t + i, float(i));
  spit(path, made + "\x01\x02\x03\x04\x05");
  ASSERT_TRUE(store->Append({{4, t + 10, 10}}));
  wholeRecords(11);

  // A write that stores only 4 of its 12 bytes (the disk filled up for a moment).
  {
    FileSizeLimit full(fs::file_size(path) + 4);
    EXPECT_FALSE(store->Append({{4, t + 11, 11}}));
  }
  // The next records still land whole and on their boundaries.
  ASSERT_TRUE(store->Append({{4, t + 11, 11}}));
  ASSERT_TRUE(store->Append({{4, t + 12, 12}}));
  wholeRecords(13);
}

TEST_F(SampleFiles, ReadSortsStablyAndChoosesFoldersByNameOnly) {
  double t = localTime(2024, 12, 14, 10, 0, 0);
  // Out of order, with two equal time stamps whose file order must survive.
  spit(store->samplePath("2024-12-14", 1), record(t + 10, 1) + record(t + 5, 2) + record(t + 5, 3));
  // Inside the range by time stamp, but in the next day's folder: not read.
  spit(store->samplePath("2024-12-15", 1), record(t + 7, 4));
  auto got = store->Read(1, t, t + 3600);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(float(got[0].rtt), 2);
  EXPECT_EQ(float(got[1].rtt), 3);
  EXPECT_EQ(float(got[2].rtt), 1);
  EXPECT_EQ(store->Read(1, t, localTime(2024, 12, 15, 12, 0, 0)).size(), 4u);
}

// What a loop over Pieces keeps with Walk; nothing when Walk finds the files out of order.
std::optional<std::vector<Sample>> scanned(Store& store, std::int64_t id, double from, double to) {
  std::vector<Sample> got;
  Store::Pieces pieces(store, id, from, to);
  Store::Walk walk(from, to);
  for (std::span<Sample> piece = pieces.next(); !piece.empty(); piece = pieces.next()) {
    walk.begin(piece);
    for (const Sample& r : piece) {
      Store::Walk::Verdict verdict = walk.check(r.ts);
      if (verdict == Store::Walk::kUnordered) return std::nullopt;
      if (verdict == Store::Walk::kKeep) got.push_back({r.ts, Store::Walk::rtt(r.rtt)});
    }
  }
  return got;
}

// Byte for byte, so that NaNs compare too; two empty lists are the same (memcmp must not be
// handed their null data).
bool sameSamples(const std::vector<Sample>& a, const std::vector<Sample>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Sample)) == 0);
}

// Files of several pieces of reading (64 KiB each), over three days, with lost probes,
// impossible round-trip times and a torn tail: a walk over the pieces keeps exactly what Read
// returns.
TEST_F(SampleFiles, WalkingThePiecesKeepsWhatReadReturns) {
  double day1 = localTime(2024, 12, 13, 0, 0, 0);
  const float odd[] = {NAN, -1.0f, INFINITY};
  std::vector<Sample> all;
  std::map<std::string, std::string> files;
  for (int d = 0; d < 3; ++d) {
    for (int i = 0; i < 30000; ++i) {
      double ts = day1 + d * 86400.0 + i * 2.5;
      float rtt = i % 101 == 0 ? odd[i % 3] : 0.5f + float(i % 977) / 7.0f;
      files[dayOf(ts)] += record(ts, rtt);
      all.push_back({ts, rtt});
    }
  }
  for (const auto& [day, bytes] : files) spit(store->samplePath(day, 1), bytes + "\x01\x02\x03");
  // Ranges that begin and end inside a day, on piece edges (5461 records), or hold nothing.
  const double piece = 5461 * 2.5;
  struct Case {
    double from, to;
  } cases[] = {{day1 - 1, day1 + 3 * 86400},
               {day1 + 1000.25, day1 + 2 * 86400 + 5000},
               {day1 + piece, day1 + piece * 2 - 2.5},
               {day1 + piece - 2.5, day1 + piece},
               {day1 + 86400 + 7, day1 + 86400 + 9},
               {day1 + 7, day1 + 6},
               {day1 - 86400, day1 - 1}};
  for (const auto& c : cases) {
    std::string what = std::to_string(c.from - day1) + ".." + std::to_string(c.to - day1);
    std::vector<Sample> want;
    for (const auto& s : all) {
      if (s.ts >= c.from && s.ts <= c.to) want.push_back({s.ts, float(s.rtt) >= 0.5f && s.rtt < INFINITY ? s.rtt : NAN});
    }
    std::vector<Sample> read = store->Read(1, c.from, c.to);
    EXPECT_TRUE(sameSamples(read, want)) << what << ": " << read.size() << " of " << want.size();
    auto got = scanned(*store, 1, c.from, c.to);
    ASSERT_TRUE(got) << what;
    EXPECT_TRUE(sameSamples(*got, want)) << what;
  }
}

TEST_F(SampleFiles, WalkStopsAtARecordOutOfOrderWhereReadSorts) {
  double t = localTime(2024, 12, 14, 10, 0, 0);
  // Equal time stamps are in order; an earlier one in the next day's file is not.
  spit(store->samplePath("2024-12-14", 1), record(t, 1) + record(t + 5, 2) + record(t + 5, 3));
  EXPECT_TRUE(scanned(*store, 1, t, t + 10));
  spit(store->samplePath("2024-12-15", 1), record(t + 4, 4) + record(t + 86400, 5));
  double to = t + 2 * 86400;
  EXPECT_FALSE(scanned(*store, 1, t, to));
  // Out of order only outside the range: still in order.
  EXPECT_TRUE(scanned(*store, 1, t + 4.5, to));
  auto read = store->Read(1, t, to);
  ASSERT_EQ(read.size(), 5u);
  const float order[] = {1, 4, 2, 3, 5};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(float(read[i].rtt), order[i]) << i;

  // A record beyond the range between two inside it: the kept ones are in order, but the file
  // is not, and the walk says so rather than keep what lies beyond the range.
  spit(store->samplePath("2024-12-16", 2), record(t + 2 * 86400, 6) + record(t + 2 * 86400 + 50, 7) +
                                               record(t + 2 * 86400 + 3, 8));
  EXPECT_FALSE(scanned(*store, 2, t + 2 * 86400, t + 2 * 86400 + 10));
  auto kept = store->Read(2, t + 2 * 86400, t + 2 * 86400 + 10);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(float(kept[1].rtt), 8);

  // A piece that starts after the range and ends before it (a damaged file): Read keeps
  // nothing of it, and the walk must not keep its first record for being "in order".
  spit(store->samplePath("2024-12-16", 3), record(t + 9 * 86400, 9) + record(t - 9 * 86400, 10));
  double from3 = t + 2 * 86400, to3 = t + 3 * 86400;
  EXPECT_TRUE(store->Read(3, from3, to3).empty());
  auto walked = scanned(*store, 3, from3, to3);
  EXPECT_TRUE(!walked || walked->empty());
}

// The records of a file are those it held when it was opened, and pieces are read without the
// Store's lock: the reader may append (here to the very file being read) between them without
// waiting forever.
TEST_F(SampleFiles, PiecesHoldEachFileAsItWasWhenOpenedAndLeaveTheLockFree) {
  double t = localTime(2024, 12, 14, 10, 0, 0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store->Append({{1, t + i, float(i)}}));
  Store::Pieces pieces(*store, 1, t, t + 100);
  EXPECT_EQ(pieces.records(), 3u);
  std::size_t read = 0;
  for (std::span<Sample> piece = pieces.next(); !piece.empty(); piece = pieces.next()) {
    read += piece.size();
    EXPECT_TRUE(store->Append({{1, t + 10 + double(read), 9}}));
  }
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(store->Read(1, t, t + 100).size(), 4u);
}

TEST_F(SampleFiles, ReadWithNegativeFromStartsAtTheDayOfTimeZero) {
  // Time 0 is 03:30 on 1970-01-01 here; -50000 is the afternoon before.
  ASSERT_EQ(dayOf(0), "1970-01-01");
  ASSERT_EQ(dayOf(-50000), "1969-12-31");
  spit(store->samplePath("1969-12-31", 1), record(-50000, 1));
  spit(store->samplePath("1970-01-01", 1), record(100, 2));
  auto got = store->Read(1, -1e9, 200);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(double(got[0].ts), 100);
}

TEST_F(SampleFiles, FirstCycleAfterLocalMidnightClosesThePreviousDaysFiles) {
  double midnight = localTime(2024, 12, 15, 0, 0, 0);
  ASSERT_TRUE(store->Append({{1, midnight - 0.5, 1}, {2, midnight - 0.5, 1}}));
  ASSERT_EQ(openFilesUnder(dayFolder("2024-12-14")), 2);

  // The call's day is its first row's: every row goes to the new day.
  ASSERT_TRUE(store->Append({{1, midnight + 0.25, 2}, {2, midnight - 0.25, 2}}));
  EXPECT_EQ(openFilesUnder(dayFolder("2024-12-14")), 0);
  EXPECT_EQ(openFilesUnder(dayFolder("2024-12-15")), 2);
  EXPECT_EQ(slurp(store->samplePath("2024-12-14", 1)).size(), 12u);
  EXPECT_EQ(slurp(store->samplePath("2024-12-15", 1)).size(), 12u);
  EXPECT_EQ(slurp(store->samplePath("2024-12-15", 2)).size(), 12u);

  store->Close();
  EXPECT_EQ(openFilesUnder(dir / "samples"), 0);
  ASSERT_TRUE(store->Append({{1, midnight + 2, 3}}));  // reopened for appending, not truncated
  EXPECT_EQ(slurp(store->samplePath("2024-12-15", 1)).size(), 24u);
}

TEST_F(SampleFiles, DeleteTargetRemovesEveryDayAndAnOpenFileIsMadeAnew) {
  double t = localTime(2024, 12, 14, 10, 0, 0);
  ASSERT_TRUE(store->Append({{7, t, 1}, {8, t, 1}}));
  spit(store->samplePath("2024-12-01", 7), record(t - 13 * 86400, 1));
  spit(dir / "samples/misc/7.bin", "x");

  store->DeleteTarget(7);
  EXPECT_FALSE(fs::exists(store->samplePath("2024-12-14", 7)));
  EXPECT_FALSE(fs::exists(store->samplePath("2024-12-01", 7)));
  EXPECT_FALSE(fs::exists(dir / "samples/misc/7.bin"));
  EXPECT_TRUE(store->Read(7, 0, t + 10).empty());

  ASSERT_TRUE(store->Append({{7, t + 2, 2}, {8, t + 2, 2}}));
  EXPECT_EQ(slurp(store->samplePath("2024-12-14", 7)), record(t + 2, 2));
  EXPECT_EQ(store->Read(8, 0, t + 10).size(), 2u);
}

TEST_F(SampleFiles, PruneKeepsTheLastDaysPlusOneAndNothingElseIsTouched) {
  double now = nowF();
  for (int k = 0; k <= 40; ++k) fs::create_directories(dayFolder(dayOf(now - k * 86400.0)));
  for (const char* stray : {"notes", "2000-01-1", "2000-01-011"}) fs::create_directories(dayFolder(stray));
  spit(dayFolder("1999-01-01"), "a stray file with a day's name");
  // The open day is never removed, however old.
  double old = now - 35 * 86400.0;
  ASSERT_TRUE(store->Append({{1, old, 1}}));

  store->Prune(30);

  for (int k = 0; k <= 40; ++k) {
    std::string day = dayOf(now - k * 86400.0);
    EXPECT_EQ(fs::exists(dayFolder(day)), k <= 30 || k == 35) << day << " (" << k << " days back)";
  }
  for (const char* stray : {"notes", "2000-01-1", "2000-01-011", "1999-01-01"}) {
    EXPECT_TRUE(fs::exists(dayFolder(stray))) << stray;
  }
  EXPECT_EQ(store->Read(1, old - 1, old + 1).size(), 1u);
}

TEST_F(SampleFiles, AppendReportsTheFirstErrorAndStillWritesTheOtherRows) {
  double t = localTime(2024, 12, 14, 10, 0, 0);
  fs::create_directories(store->samplePath("2024-12-14", 5));  // a folder where 5.bin belongs
  auto st = store->Append({{5, t, 1}, {6, t, 1}, {5, t, 1}});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text.find("5.bin"), std::string::npos) << st.error().text;
  EXPECT_EQ(store->Read(6, t, t).size(), 1u);
}

TEST_F(SampleFiles, DayFolderThatCouldNotBeMadeIsTriedAgain) {
  double t = localTime(2024, 12, 14, 10, 0, 0);
  spit(dayFolder("2024-12-14"), "in the way");
  EXPECT_FALSE(store->Append({{1, t, 1}}));
  fs::remove(dayFolder("2024-12-14"));
  ASSERT_TRUE(store->Append({{1, t + 2, 2}}));
  EXPECT_EQ(store->Read(1, t, t + 2).size(), 1u);
}

TEST_F(SampleFiles, ConcurrentAppendsAndReadsKeepEveryRecord) {
  double t = localTime(2024, 12, 14, 10, 0, 0);
  constexpr int kRows = 300;
  std::vector<std::thread> workers;
  for (int id = 1; id <= 4; ++id) {
    workers.emplace_back([&, id] {
      for (int i = 0; i < kRows; ++i) {
        (void)store->Append({{id, t + i, float(i)}});
        if (i % 50 == 0) (void)store->Read(id, t, t + kRows);
      }
    });
  }
  for (auto& w : workers) w.join();
  for (int id = 1; id <= 4; ++id) {
    auto got = store->Read(id, t, t + kRows);
    ASSERT_EQ(got.size(), size_t(kRows)) << id;
    for (int i = 0; i < kRows; ++i) EXPECT_EQ(float(got[i].rtt), float(i));
  }
}

}  // namespace
}  // namespace zozuv
