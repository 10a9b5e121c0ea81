// A 30-day report (the work behind "/api/report") for 100 targets whose samples lie only in
// the sample files, 30 to 10 days back at a 2 s interval, against `cat` of the files the report
// reads (goal: at most 1.2x) and against a short numpy script that reads the same files and
// computes the same figures (goal: at most 0.5x its time, with identical figures).
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "common/clock.h"
#include "monitor/monitor.h"
#include "storage/store.h"

using namespace zozuv;

namespace {

constexpr int kTargets = 100;
constexpr double kInterval = 2;
constexpr double kDay = 86400;
constexpr int kRuns = 3;  // timed runs after one warm-up; the median counts

// Reads the day folders from the first to the last day of the period, keeps the records
// within it and prints the figures of every target, then the median time of the work.
constexpr const char* kScript = R"PY(import math, os, sys, time
import numpy as np

folder, first_day, last_day, t_from, t_to, targets, runs = sys.argv[1:8]
t_from, t_to, targets, runs = float(t_from), float(t_to), int(targets), int(runs)
rec = np.dtype([("ts", "<f8"), ("rtt", "<f4")])

def rnd(n, x):  # halves away from zero, as the program rounds
    p = 10.0 ** n
    y = abs(x) * p
    r = math.floor(y)
    r += 1 if y - r >= 0.5 else 0
    return math.copysign(r / p, x)

def figures(tid, days):
    parts = []
    for d in days:
        path = os.path.join(folder, "samples", d, "%d.bin" % tid)
        if os.path.exists(path):
            parts.append(np.fromfile(path, dtype=rec, count=os.path.getsize(path) // 12))
    a = np.concatenate(parts) if parts else np.empty(0, dtype=rec)
    a = a[(a["ts"] >= t_from) & (a["ts"] <= t_to)]
    sent = len(a)
    rtt = a["rtt"].astype(np.float64)
    y = rtt[~np.isnan(rtt)] * 1000.0
    f = np.floor(y)
    v = (f + (y - f >= 0.5)) / 1000.0
    received = len(v)
    nan = float("nan")
    loss = rnd(2, (sent - received) * 100 / sent) if sent else nan
    if received:
        avg = rnd(2, np.cumsum(v)[-1] / received)  # summed in order, as the program does
        k = math.ceil(received * 0.95)
        p95 = float(np.partition(v, k - 1)[k - 1])
        lo, hi = float(v.min()), float(v.max())
    else:
        avg = p95 = lo = hi = nan
    jitter = rnd(2, np.cumsum(np.abs(np.diff(v)))[-1] / (received - 1)) if received > 1 else nan
    return (tid, sent, received, loss, lo, avg, hi, jitter, p95)

days = sorted(d for d in os.listdir(os.path.join(folder, "samples")) if len(d) == 10 and first_day <= d <= last_day)
times = []
for _ in range(runs + 1):
    t0 = time.perf_counter()
    rows = [figures(tid, days) for tid in range(1, targets + 1)]
    times.append(time.perf_counter() - t0)
for r in rows:
    print(" ".join(repr(x) for x in r))
print("time", sorted(times[1:])[len(times[1:]) // 2])
)PY";

// Writes samples of every target from `from` to `to`, one file per day and target, with
// round-trip times of a few ms and about 2 % lost.
void writeSamples(const std::string& dir, double from, double to) {
  std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int id = 1; id <= kTargets; id++) {
    bench::SampleFileWriter out(dir, id);
    for (double t = from; t <= to; t += kInterval) {
      double ts = t + static_cast<double>(next() % 1000) / 7919.0;  // cycles end a little late
      std::uint64_t r = next();
      out.add(ts, r % 50 == 0 ? NAN : 0.2f + static_cast<float>(r % 200000) / 9973.0f);
    }
  }
}

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

int main() {
  TempDir folder("report");
  std::string dir = folder.str();
  double now = std::floor(nowF());
  double from = now - 30 * kDay, to = now;
  std::printf("writing %d targets x 20 days of samples at %g s ...\n", kTargets, kInterval);
  std::fflush(stdout);
  writeSamples(dir, now - 30 * kDay + 0.5, now - 10 * kDay);
  bench::settleFiles();

  ConfigFile cf;
  cf.next_id = kTargets + 1;
  cf.cfg = kDefaultCfg;
  for (int id = 1; id <= kTargets; id++) cf.targets.push_back(Target{id, fmt::format("host {}", id), fmt::format("10.1.0.{}", id), true, 0});
  std::ofstream(dir + "/config.json", std::ios::binary) << encodeConfig(cf);

  auto opened = bench::openMonitor(dir);
  if (!opened) return 1;
  Monitor& mon = *opened->mon;
  if (mon.memFrom() <= from) {
    std::fprintf(stderr, "the period should begin before the monitor's memory\n");
    return 1;
  }

  // The report's first run warms the page cache; then each round times cat of the files the
  // report reads and the report itself, one after the other, so that both meet the same state
  // of the machine.
  auto files = bench::sampleFiles(dir, dayOf(std::max(from, 0.0)), dayOf(to));
  std::vector<ReportRow> rows = mon.Report({}, from, to);
  std::vector<double> times, cats;
  for (int run = 0; run < kRuns; run++) {
    cats.push_back(bench::catSeconds(files));
    auto t0 = std::chrono::steady_clock::now();
    rows = mon.Report({}, from, to);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  double ours = bench::median(times);
  double cat = bench::median(cats);

  std::string script = dir + "/report.py", out = dir + "/numpy.txt";
  std::ofstream(script) << kScript;
  std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' '{}' '{}' {:.17g} {:.17g} {} {} > '{}'", script, dir,
                                dayOf(std::max(from, 0.0)), dayOf(to), from, to, kTargets, kRuns, out);
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "the numpy script failed\n");
    return 1;
  }

  std::map<std::int64_t, std::vector<double>> ref;
  double numpyTime = 0;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    std::string first;
    ls >> first;
    if (first == "time") {
      ls >> numpyTime;
      continue;
    }
    std::vector<double>& v = ref[std::stoll(first)];
    for (std::string x; ls >> x;) v.push_back(std::strtod(x.c_str(), nullptr));  // reads "nan" too
  }

  int differing = 0;
  std::int64_t samples = 0;
  for (const ReportRow& r : rows) {
    samples += r.sent;
    const std::vector<double>& v = ref[r.id];
    double ourFigures[] = {static_cast<double>(r.sent), static_cast<double>(r.received), r.loss, r.min, r.avg,
                           r.max, r.jitter, r.p95};
    bool ok = v.size() == std::size(ourFigures);
    for (std::size_t i = 0; ok && i < v.size(); i++) ok = same(ourFigures[i], v[i]);
    if (!ok && ++differing <= 3) {
      std::printf("target %lld differs: ours sent %lld received %lld loss %.17g min %.17g avg %.17g max %.17g jitter %.17g p95 %.17g\n",
                  static_cast<long long>(r.id), static_cast<long long>(r.sent), static_cast<long long>(r.received), r.loss,
                  r.min, r.avg, r.max, r.jitter, r.p95);
    }
  }
  if (rows.size() != ref.size()) differing += static_cast<int>(std::max(rows.size(), ref.size()) - std::min(rows.size(), ref.size()));

  std::printf("30-day report, %d targets, %lld samples from the files: zozuv median %.3f s, numpy median %.3f s, "
              "ratio %.2f (goal <= 0.5); figures %s\n",
              kTargets, static_cast<long long>(samples), ours, numpyTime, ours / numpyTime,
              differing == 0 ? "identical" : fmt::format("differ for {} targets", differing).c_str());
  std::printf("  cat of its %zu files median %.3f s, ratio %.2f (goal <= 1.2)\n", files.size(), cat, ours / cat);
  return 0;
}
