#pragma once
// The Persian (Jalali) calendar and the Persian texts built on it: every date the program
// writes for people, the wording of a duration and the alert message of a batch of events.
#include <string>
#include <utility>
#include <vector>

#include "storage/types.h"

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

struct AlertText {
  std::string subject;
  std::string body;
};
// The e-mail body (short false) or the SMS text (short true) for a batch; the last line is
// the current local time.
AlertText alertText(const std::vector<Event>& batch, bool shortForm);

}  // namespace zozuv
