#include "common/clock.h"

#include <chrono>
#include <cmath>
#include <fmt/format.h>

namespace zozuv {

double nowF() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

double round(int n, double x) {
  double p = std::pow(10.0, n);
  return std::round(x * p) / p;
}

std::tm localTm(double ts) {
  std::tm tm{};
  // Beyond 2^62 seconds the conversion to time_t would overflow; the system's calendar ends
  // long before that anyway.
  if (std::fabs(ts) < 4.6e18) {
    std::time_t t = static_cast<std::time_t>(std::trunc(ts));
    if (localtime_r(&t, &tm)) return tm;
  }
  tm = std::tm{};
  tm.tm_mday = 1;  // a day of 0 is no date, and fmt's chrono fields assert on it
  return tm;
}

std::string formatLocalTime(double ts, fmt::format_string<const std::tm&> pattern) {
  const std::tm tm = localTm(ts);
  return fmt::vformat(pattern, fmt::make_format_args(tm));
}

std::string dayOf(double ts) { return formatLocalTime(ts, "{:%Y-%m-%d}"); }

}  // namespace zozuv
