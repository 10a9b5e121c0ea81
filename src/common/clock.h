#pragma once
// Time is a float count of Unix seconds everywhere; rounding of every figure the program
// shows goes through round().
#include <cstdint>
#include <ctime>
#include <string>

namespace zozuv {

// Current time as Unix seconds with fraction.
double nowF();

// x rounded to n decimals, halves away from zero.
double round(int n, double x);

// Local broken-down time of the whole seconds of ts (fraction dropped toward zero).
std::tm localTm(double ts);

// Local calendar date of ts as YYYY-MM-DD.
std::string dayOf(double ts);

}  // namespace zozuv
