#include "importers/ole_date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace zozuv {
namespace {

class OleDates : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) oldTZ = tz;
  }
  void TearDown() override {
    if (oldTZ) {
      ::setenv("TZ", oldTZ->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  static void zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  std::optional<std::string> oldTZ;
};

TEST_F(OleDates, DaysCountFromLocalMidnightAndTheFractionIsTheTimeOfDay) {
  struct Case {
    const char* zone;
    double ole, unix;
  } cases[] = {
      {"UTC0", 25569.0, 0},
      {"UTC0", 25569.75, 64800},
      {"UTC0", 2.0, -2208988800},  // 1900-01-01
      {"<+0330>-03:30", 25569.0, -12600},
      {"<+0330>-03:30", 45658.5, 1735720200},  // 2025-01-01 12:00 at +3:30
      {"<-05>5", 25569.25, 18000 + 21600},
      // A day with the clocks put forward (2024-03-31 in Berlin, 23 hours long): the fraction
      // counts seconds from local midnight, not the clock's hours.
      {"Europe/Berlin", 45382.0, 1711839600},
      {"Europe/Berlin", 45382.5, 1711839600 + 43200},
      {"Europe/Berlin", 45383.0, 1711922400},
  };
  for (const auto& c : cases) {
    zone(c.zone);
    EXPECT_DOUBLE_EQ(oleToUnix(c.ole), c.unix) << c.zone << " " << c.ole;
  }
}

TEST_F(OleDates, AWholeSecondComesBackWithinMicroseconds) {
  zone("<+0330>-03:30");
  for (double t : {1700000000.0, 1735677000.0, 1750000123.0}) {
    double ole = (t + 12600) / 86400 + 25569;
    EXPECT_NEAR(oleToUnix(ole), t, 2e-6) << static_cast<long long>(t);
  }
}

TEST_F(OleDates, DatesNoCalendarHoldsAreNotANumber) {
  zone("UTC0");
  for (double d : {double{NAN}, double{INFINITY}, -double{INFINITY}, 1e300, -2e7}) EXPECT_TRUE(std::isnan(oleToUnix(d))) << d;
}

}  // namespace
}  // namespace zozuv
