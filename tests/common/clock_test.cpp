// Local time written through fmt's chrono patterns: the same bytes as the field-by-field
// formatting it replaced, in zones east and west of UTC, with and without daylight saving.
#include "common/clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <optional>
#include <random>

namespace zozuv {
namespace {

class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = getenv("TZ")) oldTZ = tz;
  }
  void TearDown() override {
    if (oldTZ) {
      setenv("TZ", oldTZ->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void useZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

  std::optional<std::string> oldTZ;
};

// The old form: each field of localtime_r's result written with a zero-padded width.
std::string byFields(double ts, bool date, bool time, const char* dateSep, const char* between, const char* timeSep) {
  std::time_t t = static_cast<std::time_t>(std::trunc(ts));
  std::tm tm{};
  localtime_r(&t, &tm);
  std::string out;
  if (date) out += fmt::format("{:04d}{}{:02d}{}{:02d}", tm.tm_year + 1900, dateSep, tm.tm_mon + 1, dateSep, tm.tm_mday);
  if (date && time) out += between;
  if (time) out += fmt::format("{:02d}{}{:02d}{}{:02d}", tm.tm_hour, timeSep, tm.tm_min, timeSep, tm.tm_sec);
  return out;
}

TEST_F(LocalTime, PatternsGiveTheBytesOfTheFieldByFieldForm) {
  const char* zones[] = {"UTC0", "<+0330>-3:30", "EST5EDT,M3.2.0,M11.1.0"};
  // Around today, across the years a sample file or a report may name, and at the edges of
  // four-digit years (early years are zero-padded, years past 9999 written whole).
  std::vector<double> times = {0, -1, 1734170000.999, -0.5, 1710054000, 1710053999, -62135596800.0,
                               -61000000000.0, 253402300799.0, 253402300800.0, 400000000000.0};
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> recent(0, 4102444800.0), wide(-62000000000.0, 300000000000.0);
  for (int i = 0; i < 2000; i++) times.push_back(recent(gen));
  for (int i = 0; i < 2000; i++) times.push_back(wide(gen));
  for (const char* zone : zones) {
    useZone(zone);
    for (double ts : times) {
      SCOPED_TRACE(::testing::Message() << zone << " " << fmt::format("{}", ts));
      ASSERT_EQ(dayOf(ts), byFields(ts, true, false, "-", "", ""));
      ASSERT_EQ(formatLocalTime(ts, "{:%Y-%m-%d %H:%M:%S}"), byFields(ts, true, true, "-", " ", ":"));
      ASSERT_EQ(formatLocalTime(ts, "{:%Y/%m/%d %H:%M:%S}"), byFields(ts, true, true, "/", " ", ":"));
      ASSERT_EQ(formatLocalTime(ts, "{:%Y%m%d-%H%M%S}"), byFields(ts, true, true, "", "-", ""));
    }
  }
}

TEST_F(LocalTime, DaylightSavingAndFractionsFollowTheZone) {
  useZone("EST5EDT,M3.2.0,M11.1.0");
  struct Case {
    double ts;
    const char* want;
  } cases[] = {
      {1710054000, "2024-03-10 03:00:00"},      // the first second of summer time
      {1710053999.9, "2024-03-10 01:59:59"},    // the fraction is dropped, not rounded
      {1730613600, "2024-11-03 01:00:00"},      // the repeated hour, second time
      {-0.5, "1969-12-31 19:00:00"},            // toward zero: the epoch itself
  };
  for (const auto& c : cases) EXPECT_EQ(formatLocalTime(c.ts, "{:%Y-%m-%d %H:%M:%S}"), c.want) << fmt::format("{}", c.ts);
}

TEST_F(LocalTime, TimesWithoutACalendarDateReadAsTheFirstDayOf1900) {
  useZone("UTC0");
  for (double ts : {double(NAN), double(INFINITY), -double(INFINITY), 1e300, -1e300, 9e18, 1e17}) {
    EXPECT_EQ(formatLocalTime(ts, "{:%Y-%m-%d %H:%M:%S}"), "1900-01-01 00:00:00") << ts;
  }
}

}  // namespace
}  // namespace zozuv
