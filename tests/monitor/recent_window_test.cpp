#include "monitor/recent_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <random>

#include "common/clock.h"

namespace zozuv {
namespace {

// The figures of a window recomputed from scratch, the way the dashboard defines them: every
// answered time rounded to 3 decimals by the shared rounding, then counted.
struct Recomputed {
  std::size_t sent = 0, lost = 0;
  std::int64_t sum = 0, min = 0, max = 0;  // thousandths
  bool anyAnswered = false, absurd = false;
};

Recomputed recompute(const std::deque<float>& window) {
  Recomputed r;
  r.sent = window.size();
  for (float v : window) {
    if (std::isnan(v)) {
      r.lost++;
      continue;
    }
    double rounded = round(3, static_cast<double>(v));
    if (!(std::fabs(rounded) < 4294967)) {  // over 71 minutes: not counted in thousandths
      r.absurd = true;
      continue;
    }
    auto k = static_cast<std::int64_t>(std::llround(rounded * 1000));
    r.sum += k;
    r.min = r.anyAnswered ? std::min(r.min, k) : k;
    r.max = r.anyAnswered ? std::max(r.max, k) : k;
    r.anyAnswered = true;
  }
  return r;
}

void expectSame(const RecentWindow& w, const std::deque<float>& window, const std::string& where) {
  SCOPED_TRACE(where);
  Recomputed r = recompute(window);
  ASSERT_EQ(w.sent(), r.sent);
  ASSERT_EQ(w.lost(), r.lost);
  ASSERT_EQ(w.answered(), r.sent - r.lost);
  for (std::size_t i = 0; i < window.size(); i++) {
    float got = w.at(i), want = window[i];
    ASSERT_TRUE((std::isnan(got) && std::isnan(want)) || got == want) << "sample " << i;
  }
  ASSERT_EQ(w.exact(), !r.absurd);
  if (r.absurd) return;
  ASSERT_EQ(w.sumThousandths(), r.sum);
  if (r.anyAnswered) {
    ASSERT_EQ(w.minThousandths(), r.min);
    ASSERT_EQ(w.maxThousandths(), r.max);
  }
}

// Random streams of times against a window recomputed after every step: lost probes, ties,
// halves of a thousandth, runs that make the smallest or largest leave the window, trims of
// the oldest samples, and streams many times longer than the window so that it wraps around.
TEST(RecentWindow, AgreesWithRecomputationOverRandomStreams) {
  struct Stream {
    const char* name;
    unsigned seed;
    int steps;
    double lostShare;
    double trimShare;  // share of steps that also let some of the oldest leave
    bool absurd;       // now and then a time too large for thousandths
  };
  const Stream streams[] = {
      {"short, no losses", 1, 250, 0, 0, false},
      {"wraps many times", 2, 3000, 0.1, 0, false},
      {"mostly lost", 3, 1500, 0.9, 0, false},
      {"trimmed now and then", 4, 3000, 0.2, 0.02, false},
      {"absurd times come and go", 5, 3000, 0.1, 0.01, true},
  };
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name);
    std::mt19937 gen(s.seed);
    std::uniform_real_distribution<double> unit(0, 1);
    // Few distinct values, so that ties are common, with halves of a thousandth among them.
    const float values[] = {0.0005f, 0.0015f, 1.0f, 1.2345f, 2.5f, 2.5f, 7.0625f, 12.3455f, 40.0f, 999.9995f, 4999.0f};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(values) - 1);
    std::uniform_real_distribution<float> any(0, 5000);
    RecentWindow w;
    std::deque<float> window;
    for (int step = 0; step < s.steps; step++) {
      float v;
      double u = unit(gen);
      if (u < s.lostShare) {
        v = NAN;
      } else if (s.absurd && u > 0.995) {
        const float absurd[] = {std::numeric_limits<float>::infinity(), 3e30f, 5e6f};
        v = absurd[static_cast<std::size_t>(unit(gen) * 3) % 3];
      } else {
        v = unit(gen) < 0.5 ? values[pick(gen)] : any(gen);
      }
      w.push(v);
      window.push_back(v);
      if (window.size() > RecentWindow::kSize) window.pop_front();
      if (unit(gen) < s.trimShare) {
        std::size_t keep = static_cast<std::size_t>(unit(gen) * static_cast<double>(window.size() + 1));
        w.keepNewest(keep);
        while (window.size() > keep) window.pop_front();
      }
      expectSame(w, window, "step " + std::to_string(step));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// A falling run and then a rising one: each new sample replaces the smallest (largest), and
// the old extreme has to leave through the front of its queue when its turn comes.
TEST(RecentWindow, ExtremesLeaveWithTheirSamples) {
  RecentWindow w;
  std::deque<float> window;
  auto push = [&](float v) {
    w.push(v);
    window.push_back(v);
    if (window.size() > RecentWindow::kSize) window.pop_front();
  };
  for (int i = 0; i < 300; i++) push(1000.0f - static_cast<float>(i));  // 1000 down to 701
  expectSame(w, window, "after the fall");
  EXPECT_EQ(w.maxThousandths(), 1000000);
  push(1.0f);  // the largest, 1000, leaves
  expectSame(w, window, "first leaves");
  EXPECT_EQ(w.maxThousandths(), 999000);
  for (int i = 0; i < 600; i++) {
    push(static_cast<float>(i));
    expectSame(w, window, "rise " + std::to_string(i));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(RecentWindow, TrimmingEverythingAndStartingAgain) {
  RecentWindow w;
  for (int i = 0; i < 500; i++) w.push(i % 3 ? 5.0f : NAN);
  w.keepNewest(0);
  EXPECT_EQ(w.sent(), 0u);
  EXPECT_EQ(w.lost(), 0u);
  EXPECT_EQ(w.sumThousandths(), 0);
  EXPECT_TRUE(w.exact());
  w.push(2.25f);
  w.push(NAN);
  EXPECT_EQ(w.sent(), 2u);
  EXPECT_EQ(w.lost(), 1u);
  EXPECT_EQ(w.minThousandths(), 2250);
  EXPECT_EQ(w.maxThousandths(), 2250);
  EXPECT_TRUE(std::isnan(w.newest()));
  w.keepNewest(5);  // more than it holds: nothing leaves
  EXPECT_EQ(w.sent(), 2u);
}

}  // namespace
}  // namespace zozuv
