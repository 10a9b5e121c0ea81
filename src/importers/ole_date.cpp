#include "importers/ole_date.h"

#include <cmath>
#include <ctime>

namespace zozuv {

double oleToUnix(double d) {
  if (!(std::fabs(d) < 1e7)) return NAN;
  double day = std::floor(d);
  std::tm tm{};
  tm.tm_year = 1899 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 30 + static_cast<int>(day);
  tm.tm_isdst = -1;
  std::time_t midnight = std::mktime(&tm);
  return static_cast<double>(midnight) + (d - day) * 86400;
}

}  // namespace zozuv
