// The round-trip distribution (the work behind "/api/smoke") of 30 days of one target at a
// 2 s interval in 300 buckets, against `cat` of the files it reads (goal: at most 1.5x). The
// figures are checked against every bucket's values sorted.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "common/clock.h"
#include "monitor/monitor.h"
#include "storage/store.h"

using namespace zozuv;

namespace {

constexpr double kInterval = 2;
constexpr double kDay = 86400;
constexpr int kBuckets = 300;
constexpr int kRuns = 7;  // timed runs after one warm-up; the median counts

// Round-trip times of a few ms with a slow daily swing, about 2 % lost.
std::vector<Sample> writeSamples(const std::string& dir, double from, double to) {
  std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  std::vector<Sample> all;
  bench::SampleFileWriter out(dir, 1);
  for (double t = from; t <= to; t += kInterval) {
    double ts = t + static_cast<double>(next() % 1000) / 7919.0;  // cycles end a little late
    std::uint64_t r = next();
    float swing = 3.0f * static_cast<float>(1 + std::sin(t / kDay * 6.283));
    float rtt = r % 50 == 0 ? NAN : 0.2f + swing + static_cast<float>(r % 200000) / 9973.0f;
    out.add(ts, rtt);
    all.push_back({ts, rtt});
  }
  return all;
}

// The buckets the plain way: each bucket's answered times sorted, nearest rank.
std::vector<SmokeBucket> plain(const std::vector<Sample>& samples, double from, double to) {
  double w = (to - from) / kBuckets;
  std::vector<SmokeBucket> out(kBuckets);
  std::vector<std::vector<double>> values(kBuckets);
  std::size_t i = 0;
  for (const Sample& s : samples) {
    if (!(s.ts >= from && s.ts <= to)) continue;
    while (i + 1 < out.size() && s.ts >= from + static_cast<double>(i + 1) * w) i++;
    out[i].sent++;
    if (std::isnan(s.rtt)) {
      out[i].lost++;
    } else {
      values[i].push_back(round(3, static_cast<double>(s.rtt)));
    }
  }
  for (std::size_t b = 0; b < out.size(); b++) {
    std::sort(values[b].begin(), values[b].end());
    for (std::size_t j = 0; j < kSmokeQuantiles.size() && !values[b].empty(); j++) {
      std::size_t k = std::max<std::size_t>(1, (values[b].size() * static_cast<std::size_t>(kSmokeQuantiles[j]) + 99) / 100);
      out[b].q[j] = values[b][k - 1];
    }
  }
  return out;
}

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

int main() {
  TempDir folder("smoke");
  std::string dir = folder.str();
  double now = std::floor(nowF());
  double from = now - 30 * kDay, to = now;
  std::printf("writing 1 target x 30 days of samples at %g s ...\n", kInterval);
  std::fflush(stdout);
  std::vector<Sample> all = writeSamples(dir, from + 0.5, now - 1);
  bench::settleFiles();

  ConfigFile cf;
  cf.next_id = 2;
  cf.cfg = kDefaultCfg;
  cf.targets.push_back(Target{1, "host 1", "127.0.0.1", true, 0});
  std::ofstream(dir + "/config.json", std::ios::binary) << encodeConfig(cf);

  auto opened = bench::openMonitor(dir);
  if (!opened) return 1;
  Monitor& mon = *opened->mon;

  // The first run warms the page cache; then each round times cat of the files and the
  // distribution, one after the other, so that both meet the same state of the machine.
  auto files = bench::sampleFiles(dir, dayOf(from), dayOf(to));
  auto smoke = mon.Smoke(1, from, to, kBuckets);
  if (!smoke) return 1;
  std::vector<double> times, cats;
  for (int run = 0; run < kRuns; run++) {
    cats.push_back(bench::catSeconds(files));
    auto t0 = std::chrono::steady_clock::now();
    smoke = mon.Smoke(1, from, to, kBuckets);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  double ours = bench::median(times);
  double cat = bench::median(cats);

  std::vector<SmokeBucket> want = plain(all, from, to);
  int differing = 0;
  std::int64_t samples = 0;
  for (std::size_t b = 0; b < want.size(); b++) {
    const SmokeBucket& g = smoke->buckets[b];
    samples += g.sent;
    bool ok = g.sent == want[b].sent && g.lost == want[b].lost;
    for (std::size_t j = 0; j < g.q.size(); j++) ok = ok && same(g.q[j], want[b].q[j]);
    if (!ok) differing++;
  }

  std::printf("distribution of 30 days, %lld samples in %d buckets: zozuv median %.4f s; cat of its %zu files median "
              "%.4f s, ratio %.2f (goal <= 1.5); figures %s\n",
              static_cast<long long>(samples), kBuckets, ours, files.size(), cat, ours / cat,
              differing == 0 ? "identical to sorting" : fmt::format("differ in {} buckets", differing).c_str());
  return 0;
}
