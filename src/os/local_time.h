#pragma once
// The system's time zone and calendar: a local date and time as Unix seconds, the offset from
// UTC, and the dates of HTTP headers (always GMT). local_time_posix.cpp asks the C library.
#include <optional>
#include <string>
#include <string_view>

namespace zozuv {

// A local date and time by its fields, months and days counted from 1.
struct LocalDateTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The Unix time of a local date and time. A day (or hour, minute) beyond its range carries
// over as the calendar does, so "day + n" is n calendar days on whatever the month; a clock
// time that a daylight-saving change skips or repeats is settled as the system settles it.
// Nothing when the system cannot place the date.
std::optional<double> localToUnix(const LocalDateTime& t);

// The local date and time of ts (its whole seconds).
LocalDateTime localDateTimeOf(double ts);

// How far local time is ahead of UTC at ts, in minutes (negative west of Greenwich).
int utcOffsetMinutes(double ts);

// ts as an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(double ts);

// The Unix time of a date in any of the three forms HTTP allows (RFC 1123, RFC 850, asctime).
std::optional<double> parseHttpDate(const std::string& s);

}  // namespace zozuv
