#pragma once
// Time is a float count of Unix seconds everywhere; rounding of every figure the program
// shows goes through round(), and every local date and time text through formatLocalTime().
#include <cstdint>
#include <ctime>
#include <fmt/chrono.h>
#include <string>

namespace zozuv {

// Current time as Unix seconds with fraction.
double nowF();

// x rounded to n decimals, halves away from zero.
double round(int n, double x);

// Local broken-down time of the whole seconds of ts (fraction dropped toward zero). A time the
// system calendar cannot hold (not a number, or beyond its years) reads as 1900-01-01 00:00:00.
std::tm localTm(double ts);

// The local time of ts written by a pattern of fmt's chrono support, checked when compiled:
// formatLocalTime(ts, "{:%Y-%m-%d %H:%M:%S}"). Fields as localTm gives them.
std::string formatLocalTime(double ts, fmt::format_string<const std::tm&> pattern);

// Local calendar date of ts as YYYY-MM-DD.
std::string dayOf(double ts);

}  // namespace zozuv
