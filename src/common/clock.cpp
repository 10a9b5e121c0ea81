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
  std::time_t t = static_cast<std::time_t>(std::trunc(ts));
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string dayOf(double ts) {
  std::tm tm = localTm(ts);
  return fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace zozuv
