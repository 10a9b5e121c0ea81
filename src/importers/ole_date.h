#pragma once
// OLE automation dates, the time stamps of MultiPing's data files: days since 1899-12-30 00:00
// local time, the fraction being the time of day.
namespace zozuv {

// Local midnight of 1899-12-30, plus floor(d) calendar days in the local time zone, plus the
// fraction of d times 86,400 seconds. Not a number for a date beyond ±10 million days.
double oleToUnix(double d);

}  // namespace zozuv
