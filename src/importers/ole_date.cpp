#include "importers/ole_date.h"

#include <cmath>

#include "os/local_time.h"

namespace zozuv {

double oleToUnix(double d) {
  if (!(std::fabs(d) < 1e7)) return NAN;
  double day = std::floor(d);
  double midnight = localToUnix({.year = 1899, .month = 12, .day = 30 + static_cast<int>(day)}).value_or(-1);
  return midnight + (d - day) * 86400;
}

}  // namespace zozuv
