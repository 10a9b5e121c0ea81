#include "importers/mpdata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>

#include "multiping_writer.h"

namespace zozuv {
namespace {

using mpwrite::Decoy;

constexpr const char* kNotData = "این فایل، داده MultiPing (.mpdata) نیست";
constexpr const char* kCompressed = "خواندن داده فشرده MultiPing ممکن نشد";
constexpr const char* kStructure = "ساختار فایل MultiPing شناخته نشد";
constexpr const char* kTimes = "زمانهای فایل MultiPing قابل خواندن نیست";
constexpr const char* kNoHosts = "در فایل MultiPing هیچ دستگاهی پیدا نشد";

class MPData : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) oldTZ = tz;
    ::setenv("TZ", "<+0330>-03:30", 1);
    ::tzset();
  }
  void TearDown() override {
    if (oldTZ) {
      ::setenv("TZ", oldTZ->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  // Ten time points two seconds apart from t0, and two hosts, one starting at the fourth.
  static mpwrite::Data sample(double t0) {
    mpwrite::Data d;
    for (int i = 0; i < 10; ++i) d.times.push_back(mpwrite::oleOf(t0 + 2 * i, mpwrite::kZoneOffset));
    d.list.push_back({"192.168.1.1", "  Main router ", 0, {1, 2, 3, -1, -1, 5, 6, 7, 8, 9}});
    d.list.push_back({"10.0.0.5", "-", 3, {12, 13, 14, 15, 16, 17, 18}});
    return d;
  }

  static std::string fileOf(const mpwrite::Data& d, Decoy decoy = Decoy::BadHeader) {
    return mpwrite::file(mpwrite::zlib(mpwrite::body(d)), decoy);
  }

  // A body padded past the 512 bytes that a stream must give, by a long description.
  static mpwrite::Data padded(mpwrite::Data d) {
    d.list.front().desc += std::string(600, ' ');
    return d;
  }

  std::optional<std::string> oldTZ;
};

TEST_F(MPData, ReadsTimesHostsAndValuesWhateverDecoyComesFirst) {
  double t0 = 1750000000;
  for (Decoy decoy : {Decoy::None, Decoy::BadHeader, Decoy::SmallStream}) {
    SCOPED_TRACE(static_cast<int>(decoy));
    auto d = parseMPData(fileOf(padded(sample(t0)), decoy));
    ASSERT_TRUE(d) << d.error().text;
    ASSERT_EQ(d->Times.size(), 10u) << "N = T + 1 when the first record follows";
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(d->Times[i], t0 + 2 * i, 1e-5) << i;
    ASSERT_EQ(d->Hosts.size(), 2u);
    EXPECT_EQ(d->Hosts[0].IP, "192.168.1.1");
    EXPECT_EQ(d->Hosts[0].Desc, "Main router");
    EXPECT_EQ(d->Hosts[0].Start, 0);
    EXPECT_EQ(d->Hosts[0].Vals, (std::vector<std::int16_t>{1, 2, 3, -1, -1, 5, 6, 7, 8, 9}));
    EXPECT_EQ(d->Hosts[1].Desc, "-");
    EXPECT_EQ(d->Hosts[1].Start, 3);
    EXPECT_EQ(d->Hosts[1].Vals.size(), 7u);
  }
}

TEST_F(MPData, TimeCountIsTheRecordedOnePlusOneOrTheRecordedOne) {
  auto d = padded(sample(1750000000));
  d.recorded = 10;  // N = T: ten points as recorded
  auto got = parseMPData(fileOf(d));
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->Times.size(), 10u);
  d.recorded = 12;  // neither 13 nor 12 points are followed by a plausible record
  got = parseMPData(fileOf(d));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, kStructure);
}

TEST_F(MPData, HostRecordsAreCutToTheTimeTableAndTheBody) {
  auto d = padded(sample(1750000000));
  d.list[1].start = 10;  // beyond the table: starts at 0
  d.list.push_back({" l\xE9on ", "caf\xC3\xA9", 8, {1, 2, 3, 4}});  // two values beyond the table
  d.list.push_back({"last", "", 0, {7, 8}, 1000});                   // claims more than the body holds
  d.hosts = 5;                                                        // one more than there are
  auto got = parseMPData(fileOf(d));
  ASSERT_TRUE(got) << got.error().text;
  ASSERT_EQ(got->Hosts.size(), 4u);
  EXPECT_EQ(got->Hosts[1].Start, 0);
  EXPECT_EQ(got->Hosts[2].IP, "l\u00E9on") << "8-bit text as Latin-1, trimmed";
  EXPECT_EQ(got->Hosts[2].Desc, "caf\u00E9");
  EXPECT_EQ(got->Hosts[2].Vals, (std::vector<std::int16_t>{1, 2}));
  EXPECT_EQ(got->Hosts[3].Vals, (std::vector<std::int16_t>{7, 8}));
}

TEST_F(MPData, HostRecordsEndAtTheFirstImplausibleOne) {
  struct Case {
    const char* what;
    std::function<void(mpwrite::Data&)> change;
    std::size_t hosts;
  } cases[] = {
      {"the host count stops the reading", [](mpwrite::Data& d) { d.hosts = 1; }, 1},
      {"a description over 4096 bytes", [](mpwrite::Data& d) { d.list[1].desc.assign(4097, 'x'); }, 1},
      {"a name of 256 bytes", [](mpwrite::Data& d) { d.list[1].ip.assign(256, 'h'); }, 1},
      {"a description of exactly 4096 bytes", [](mpwrite::Data& d) { d.list[1].desc.assign(4096, 'x'); }, 2},
  };
  for (const auto& c : cases) {
    auto d = padded(sample(1750000000));
    c.change(d);
    auto got = parseMPData(fileOf(d));
    ASSERT_TRUE(got) << c.what << ": " << got.error().text;
    EXPECT_EQ(got->Hosts.size(), c.hosts) << c.what;
  }
}

TEST_F(MPData, RefusesWhatIsNoReadableDataFile) {
  auto good = padded(sample(1750000000));
  std::string stream = mpwrite::zlib(mpwrite::body(good));
  auto with = [&](std::function<void(mpwrite::Data&)> change) {
    auto d = good;
    change(d);
    return fileOf(d);
  };
  struct Case {
    const char* what;
    std::string bytes, message;
  } cases[] = {
      {"no signature", "[Targets]\nDest1=a\n", kNotData},
      {"signature at offset 9", mpwrite::file(stream, Decoy::None, 9), kNotData},
      {"no zlib stream before offset 128",
       "MultiPing Sample File" + std::string(128 - 21, '\0') + stream, kCompressed},
      {"the body cut short", fileOf(good).substr(0, fileOf(good).size() - 20), kCompressed},
      {"the body damaged", [&] {
         std::string f = fileOf(good);
         f[f.size() / 2] ^= 0x55;
         return f;
       }(), kCompressed},
      {"a body of 512 bytes", mpwrite::file(mpwrite::zlib(std::string(512, '\x01'))), kCompressed},
      {"no host", with([](mpwrite::Data& d) { d.hosts = 0; }), kNotData},
      {"100,001 hosts", with([](mpwrite::Data& d) { d.hosts = 100001; }), kNotData},
      {"no time points", with([](mpwrite::Data& d) { d.recorded = 0; }), kStructure},
      {"more time points than the body holds", with([](mpwrite::Data& d) { d.recorded = 1000; }), kStructure},
      {"a time before the year 1954", with([](mpwrite::Data& d) { d.times[4] = 19999.5; }), kTimes},
      {"a time after the year 2228", with([](mpwrite::Data& d) { d.times[4] = 120000.5; }), kTimes},
      {"a time that is not a number", with([](mpwrite::Data& d) { d.times[0] = NAN; }), kTimes},
      {"no record after the times", [&] {
         auto d = good;
         d.recorded = 9;
         d.list.front().ip.clear();  // a name length of 0 where the first record begins
         return fileOf(d);
       }(), kStructure},
  };
  for (const auto& c : cases) {
    auto got = parseMPData(c.bytes);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().text, c.message) << c.what;
  }
  // The signature may begin anywhere from 0 to 8.
  EXPECT_TRUE(parseMPData(mpwrite::file(stream, Decoy::None, 8)));
}

TEST_F(MPData, ABodyThatDecodesBeyondTheLimitIsRefused) {
  // A valid body followed by zeros: a small file whose body decodes to over the limit.
  auto d = padded(sample(1750000000));
  std::string raw = mpwrite::body(d);
  std::string big = raw + std::string((1 << 20) - raw.size() + 1, '\0');
  std::string f = mpwrite::file(mpwrite::zlib(big, 9));
  ASSERT_LT(f.size(), 8000u);
  auto got = parseMPData(f, 1 << 20);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, kCompressed);
  // Exactly the limit is accepted.
  got = parseMPData(mpwrite::file(mpwrite::zlib(big.substr(0, 1 << 20), 9)), 1 << 20);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->Hosts.size(), 2u);
}

}  // namespace
}  // namespace zozuv
