#include "monitor/rtt.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>

#include "common/clock.h"

namespace zozuv {
namespace {

// Appends n floats of random bit patterns, NaNs left out unless asked for.
void addRandomBits(std::vector<float>& values, std::uint32_t seed, int n, bool withNaN) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int i = 0; i < n; i++) {
    std::uint32_t b = bits(gen);
    float f;
    std::memcpy(&f, &b, 4);
    if (withNaN || !std::isnan(f)) values.push_back(f);
  }
}

// The fast form must give the same value as the shared rounding (a zero's sign aside) for every kind of float:
// halves, values just beside halves, negatives, huge values and the non-finite ones.
TEST(Rtt3, AgreesWithSharedRounding) {
  std::vector<float> values = {0.0f, -0.0f, 0.0005f, 0.0015f, 1.0005f, 2.5f, 12.3455f, -3.0005f, 0.4999f,
                               1e10f, -1e12f, 3e38f, std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::denorm_min()};
  addRandomBits(values, 7, 200000, false);
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> ms(0, 5000);
  for (int i = 0; i < 200000; i++) values.push_back(ms(gen));
  for (float f : values) {
    double want = round(3, static_cast<double>(f));
    double got = rtt3(f);
    ASSERT_TRUE(want == got) << f << " want " << want << " got " << got;
  }
}

// The short path for times of +0 or more takes exactly the times rtt3Counted counts there, and
// gives the same thousandths as the general one.
TEST(Rtt3, NonNegativeShortPathAgreesWithTheGeneralOne) {
  const float limit = kRtt3CountedLimit;
  std::vector<float> values = {0.0f, -0.0f, 0.0005f, 0.0015f, 2.5f, 999.9995f, -1.0f, limit,
                               std::nextafter(limit, 0.0f), std::nextafter(limit, 1e30f), 1e30f,
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::denorm_min()};
  addRandomBits(values, 11, 200000, true);
  for (float f : values) {
    bool want = !std::isnan(f) && !std::signbit(f) && rtt3Counted(f);
    ASSERT_EQ(rtt3CountedNonNegative(f), want) << f;
    if (want) ASSERT_EQ(rtt3ThousandthsNonNegative(f), rtt3Thousandths(f)) << f;
  }
}

}  // namespace
}  // namespace zozuv
