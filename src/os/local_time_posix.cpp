#include "os/local_time.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace zozuv {
namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool localFields(double ts, std::tm& tm) {
  if (!(std::fabs(ts) < 4.6e18)) return false;
  std::time_t t = static_cast<std::time_t>(std::trunc(ts));
  return localtime_r(&t, &tm) != nullptr;
}

}  // namespace

std::optional<double> localToUnix(const LocalDateTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  std::time_t at = std::mktime(&tm);
  if (at == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<double>(at);
}

LocalDateTime localDateTimeOf(double ts) {
  std::tm tm{};
  if (!localFields(ts, tm)) return LocalDateTime{1900, 1, 1, 0, 0, 0};
  return LocalDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

int utcOffsetMinutes(double ts) {
  std::tm tm{};
  if (!localFields(ts, tm)) return 0;
  return static_cast<int>(tm.tm_gmtoff / 60);
}

std::string httpDate(double ts) {
  std::time_t t = static_cast<std::time_t>(ts);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<double> parseHttpDate(const std::string& s) {
  for (const char* form : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    std::tm tm{};
    const char* end = strptime(s.c_str(), form, &tm);
    if (end && *end == '\0') return static_cast<double>(timegm(&tm));
  }
  return std::nullopt;
}

}  // namespace zozuv
