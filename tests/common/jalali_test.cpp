#include "common/jalali.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>

#include "common/clock.h"
#include "support/temp_dir.h"

namespace zozuv {
namespace {

// Local time is fixed to UTC so that the date texts below do not depend on the machine.
class UtcTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz) oldTz_ = tz, hadTz_ = true;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
  void TearDown() override {
    if (hadTz_) {
      ::setenv("TZ", oldTz_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string oldTz_;
  bool hadTz_ = false;
};

TEST(G2J, KnownDatesAndBoundaries) {
  struct Case {
    int gy, gm, gd;
    JalaliDate want;
  };
  const Case cases[] = {
      {2024, 3, 20, {1403, 1, 1}},   {2024, 12, 14, {1403, 9, 24}}, {2024, 3, 19, {1402, 12, 29}},
      {2025, 3, 20, {1403, 12, 30}},  // leap day of 1403
      {2025, 3, 21, {1404, 1, 1}},   {2024, 9, 21, {1403, 6, 31}},  {2024, 9, 22, {1403, 7, 1}},
      {2024, 4, 19, {1403, 1, 31}}, {2024, 4, 20, {1403, 2, 1}}, {2024, 2, 29, {1402, 12, 10}},
      {2000, 1, 1, {1378, 10, 11}},  {1970, 1, 1, {1348, 10, 11}},
  };
  for (const Case& c : cases) {
    JalaliDate got = g2j(c.gy, c.gm, c.gd);
    EXPECT_EQ(got, c.want) << c.gy << "-" << c.gm << "-" << c.gd << " gave " << got.year << "/" << got.month << "/"
                           << got.day;
  }
}

// Every day from 1990 to 2040 against ICU's Persian calendar, an implementation of its own.
TEST(G2J, AgreesWithIcuForEveryDayOf1990To2040) {
  TempDir dir("jalali");
  std::string script = dir / "table.py", table = dir / "table.txt";
  std::ofstream(script) << R"(import datetime, sys, icu
cal = icu.Calendar.createInstance(icu.TimeZone.getGMT(), icu.Locale("en_US@calendar=persian"))
F = icu.UCalendarDateFields
d, end = datetime.date(1990, 1, 1), datetime.date(2040, 12, 31)
with open(sys.argv[1], "w") as out:
    while d <= end:
        cal.setTime((d - datetime.date(1970, 1, 1)).days * 86400.0 + 43200)
        out.write("%d %d %d %d %d %d\n" % (d.year, d.month, d.day, cal.get(F.YEAR), cal.get(F.MONTH) + 1, cal.get(F.DATE)))
        d += datetime.timedelta(days=1)
)";
  int rc = std::system(("/usr/bin/python3 '" + script + "' '" + table + "'").c_str());
  ASSERT_EQ(rc, 0) << "python3-icu is needed for this test";

  std::ifstream in(table);
  int gy, gm, gd, jy, jm, jd, days = 0, wrong = 0;
  while (in >> gy >> gm >> gd >> jy >> jm >> jd) {
    days++;
    JalaliDate got = g2j(gy, gm, gd);
    if (!(got == JalaliDate{jy, jm, jd}) && ++wrong <= 5) {
      ADD_FAILURE() << gy << "-" << gm << "-" << gd << ": ICU " << jy << "/" << jm << "/" << jd << ", ours "
                    << got.year << "/" << got.month << "/" << got.day;
    }
  }
  EXPECT_EQ(days, 18628);
  EXPECT_EQ(wrong, 0);
}

TEST_F(UtcTime, DateTexts) {
  double ts = 1734168600 + 7.9;  // 2024-12-14 09:30:07.9 UTC
  EXPECT_EQ(jalali(ts, false), "1403/09/24 09:30");
  EXPECT_EQ(jalali(ts, true), "1403/09/24 09:30:07");
  EXPECT_EQ(jalaliStamp(ts), "1403-09-24-0930");
  // Last second of the Jalali year 1403 and the first of 1404: hours run 00-23.
  EXPECT_EQ(jalali(1742515199, true), "1403/12/30 23:59:59");
  EXPECT_EQ(jalaliStamp(1742515200), "1404-01-01-0000");
}

TEST(DurFa, Ranges) {
  struct Case {
    double seconds;
    const char* want;
  };
  const Case cases[] = {
      {0, "0 ثانیه"},
      {59.9, "59 ثانیه"},  // truncated, not rounded
      {60, "1 دقیقه"},
      {185, "3 دقیقه"},
      {3599, "59 دقیقه"},
      {3600, "1 ساعت و 0 دقیقه"},
      {3600 * 2 + 60 * 5 + 59, "2 ساعت و 5 دقیقه"},
      {86399, "23 ساعت و 59 دقیقه"},
      {86400, "1 روز و 0 ساعت"},
      {90000, "1 روز و 1 ساعت"},
      {86400 * 40 + 3600 * 23, "40 روز و 23 ساعت"},
      {NAN, "0 ثانیه"},
  };
  for (const Case& c : cases) EXPECT_EQ(durFa(c.seconds), c.want) << c.seconds;
}

}  // namespace
}  // namespace zozuv
