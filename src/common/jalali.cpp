#include "common/jalali.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <fmt/chrono.h>

#include "common/clock.h"

namespace zozuv {

JalaliDate g2j(int gy, int gm, int gd) {
  static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // Integer arithmetic on a day count since the Jalali epoch; all operands stay non-negative
  // for every year the program can meet.
  long y2 = gm > 2 ? gy + 1 : gy;
  long days = 355666 + 365L * gy + (y2 + 3) / 4 - (y2 + 99) / 100 + (y2 + 399) / 400 + gd + kDaysBefore[gm - 1];
  long jy = -1595 + 33 * (days / 12053);
  days %= 12053;
  jy += 4 * (days / 1461);
  days %= 1461;
  if (days > 365) {
    jy += (days - 1) / 365;
    days = (days - 1) % 365;
  }
  int jm, jd;
  if (days < 186) {
    jm = 1 + static_cast<int>(days / 31);
    jd = 1 + static_cast<int>(days % 31);
  } else {
    jm = 7 + static_cast<int>((days - 186) / 30);
    jd = 1 + static_cast<int>((days - 186) % 30);
  }
  return {static_cast<int>(jy), jm, jd};
}

namespace {

JalaliDate jalaliOf(const std::tm& tm) { return g2j(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday); }

}  // namespace

std::string jalali(double ts, bool withSeconds) {
  std::tm tm = localTm(ts);
  JalaliDate d = jalaliOf(tm);
  if (withSeconds) return fmt::format("{:04d}/{:02d}/{:02d} {:%H:%M:%S}", d.year, d.month, d.day, tm);
  return fmt::format("{:04d}/{:02d}/{:02d} {:%H:%M}", d.year, d.month, d.day, tm);
}

std::string jalaliStamp(double ts) {
  std::tm tm = localTm(ts);
  JalaliDate d = jalaliOf(tm);
  return fmt::format("{:04d}-{:02d}-{:02d}-{:%H%M}", d.year, d.month, d.day, tm);
}

std::string durFa(double seconds) {
  // A NaN or out-of-range duration has no whole-number form; it reads as nothing.
  std::int64_t s = 0;
  if (std::isfinite(seconds) && std::fabs(seconds) < 9.2e18) s = static_cast<std::int64_t>(std::trunc(seconds));
  if (s < 60) return fmt::format("{} ثانیه", s);
  if (s < 3600) return fmt::format("{} دقیقه", s / 60);
  if (s < 86400) return fmt::format("{} ساعت و {} دقیقه", s / 3600, (s % 3600) / 60);
  return fmt::format("{} روز و {} ساعت", s / 86400, (s % 86400) / 3600);
}

}  // namespace zozuv
