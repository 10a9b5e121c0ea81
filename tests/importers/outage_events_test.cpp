#include "importers/outage_events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

namespace zozuv {
namespace {

using Seen = std::vector<std::tuple<std::string, double, double>>;  // kind, time, duration

// Samples one second apart from t = 100; a negative value is a lost probe.
std::vector<Sample> run(std::initializer_list<float> vals) {
  std::vector<Sample> out;
  double t = 100;
  for (float v : vals) out.push_back({t++, v < 0 ? NAN : v});
  return out;
}

TEST(OutageEvents, DownAtTheThresholdUpAtTheNextAnswerEndAfterTheLastSample) {
  struct Case {
    const char* what;
    std::vector<Sample> samples;
    std::int64_t threshold;
    Seen want;
  } cases[] = {
      {"three lost then an answer", run({-1, -1, -1, 12}), 3, {{"down", 102, 0}, {"up", 103, 1}}},
      {"ends on three lost", run({5, -1, -1, -1}), 3, {{"down", 103, 0}, {"end", 104, 1}}},
      {"two lost stay below the threshold", run({-1, -1, 5, -1, -1}), 3, {}},
      {"a long outage is one", run({-1, -1, -1, -1, -1, -1, 7, 8}), 3, {{"down", 102, 0}, {"up", 106, 4}}},
      {"threshold 1, twice", run({-1, 4, -1, 4}), 1, {{"down", 100, 0}, {"up", 101, 1}, {"down", 102, 0}, {"up", 103, 1}}},
      {"an answer resets the count", run({-1, -1, 3, -1, -1, -1}), 3, {{"down", 105, 0}, {"end", 106, 1}}},
      {"nothing", {}, 3, {}},
  };
  for (const auto& c : cases) {
    Seen got;
    for (const Event& e : outageEvents(7, c.samples, c.threshold)) {
      EXPECT_EQ(e.target_id, 7);
      EXPECT_EQ(e.id, 0);
      EXPECT_TRUE(e.name.empty() && e.host.empty());
      got.emplace_back(e.kind, e.ts, e.duration);
    }
    EXPECT_EQ(got, c.want) << c.what;
  }
}

}  // namespace
}  // namespace zozuv
