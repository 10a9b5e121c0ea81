#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "os/local_time.h"

namespace zozuv {
namespace {

// A zone with daylight saving (New York's rules as a POSIX TZ text, so no zone files are needed):
// 2026-03-08 02:00 jumps to 03:00, 2026-11-01 02:00 falls back to 01:00.
class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(LocalTime, DayArithmeticCarriesOverMonthsAndDaylightSaving) {
  struct Case {
    LocalDateTime local;
    double unix;
  };
  const Case cases[] = {
      {{2026, 1, 15, 12, 0, 0}, 1768496400},   // winter, UTC-5
      {{2026, 7, 15, 12, 0, 0}, 1784131200},   // summer, UTC-4
      {{2026, 2, 29, 0, 0, 0}, 1772341200},    // the day after 28 February: 1 March
      {{2026, 1, 0, 0, 0, 0}, 1767157200},     // day 0: 31 December of the year before
      {{2026, 3, 7 + 1, 12, 0, 0}, 1772985600},  // midday of the day the clock jumps
      {{2026, 3, 9 - 2, 12, 0, 0}, 1772902800},  // two days back over the jump
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.local.year) + "-" + std::to_string(c.local.month) + "-" +
                 std::to_string(c.local.day));
    EXPECT_EQ(localToUnix(c.local).value_or(-1), c.unix);
  }
  // Midday to midday across the jump is 23 hours, not 24.
  EXPECT_EQ(*localToUnix({2026, 3, 8, 12, 0, 0}) - *localToUnix({2026, 3, 7, 12, 0, 0}), 23 * 3600);
}

TEST_F(LocalTime, FieldsAndOffsetsOfAMoment) {
  LocalDateTime t = localDateTimeOf(1784131200.9);
  EXPECT_EQ(t.year, 2026);
  EXPECT_EQ(t.month, 7);
  EXPECT_EQ(t.day, 15);
  EXPECT_EQ(t.hour, 12);
  EXPECT_EQ(t.minute, 0);
  EXPECT_EQ(t.second, 0);
  EXPECT_EQ(utcOffsetMinutes(1768496400), -300);
  EXPECT_EQ(utcOffsetMinutes(1784131200), -240);
}

TEST(HttpDate, WritesAndReadsTheThreeForms) {
  EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseHttpDate(text).value_or(0), 784111777);
  }
  EXPECT_FALSE(parseHttpDate("yesterday"));
  EXPECT_FALSE(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT and more"));
}

}  // namespace
}  // namespace zozuv
