#pragma once
// The Persian (Jalali) calendar and the date texts built on it: every date the program writes
// for people or into file names, and the wording of a duration.
#include <string>

namespace zozuv {

struct JalaliDate {
  int year, month, day;
  bool operator==(const JalaliDate&) const = default;
};

JalaliDate g2j(int gy, int gm, int gd);

// Local time of ts: "%04d/%02d/%02d %02d:%02d" and, withSeconds, ":%02d".
std::string jalali(double ts, bool withSeconds);
// Local time of ts for file names: "%04d-%02d-%02d-%02d%02d".
std::string jalaliStamp(double ts);
// "59 ثانیه", "3 دقیقه", "1 ساعت و 0 دقیقه", "1 روز و 1 ساعت" (seconds truncated).
std::string durFa(double seconds);

}  // namespace zozuv
