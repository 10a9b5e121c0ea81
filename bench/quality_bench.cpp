// CPU cost of the quality checks (loss and median over the last minutes, against the alert
// limits) in the probe loop of 1,000 targets: rounds of probe cycles with the limits on and
// rounds with them off, one after the other, measured as the process's CPU time. The probe
// itself is a stand-in that answers at once, so the loop's own work is all there is to
// measure and the checks' share is as large as it can be. Goal: at most 1.05.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_util.h"
#include "monitor/monitor.h"
#include "storage/store.h"

using namespace zozuv;

namespace {

constexpr int kTargets = 1000;
constexpr int kCycles = 40;  // per round
constexpr int kRounds = 7;   // of each kind; the medians count

}  // namespace

int main() {
  TempDir dir("quality");
  ConfigFile cf;
  cf.next_id = kTargets + 1;
  cf.cfg = kDefaultCfg;
  for (int id = 1; id <= kTargets; id++) {
    cf.targets.push_back(Target{id, fmt::format("t{}", id), fmt::format("127.1.{}.{}", id / 250, id % 250 + 1), true, 0});
  }
  spit(dir.path() / "config.json", encodeConfig(cf));
  auto opened = bench::openMonitor(dir.str());
  if (!opened) return 1;
  Monitor& mon = *opened->mon;
  std::atomic<unsigned> n{0};
  // Every 50th probe lost, the others a few ms: under both limits, so no record is made.
  mon.probe = [&n](const std::string&, int) {
    unsigned k = n++;
    return k % 50 == 0 ? NAN : 1.0 + (k % 17) * 0.25;
  };
  auto limits = [&](bool on) {
    mon.changeAlerts([on](AlertCfg& a) {
      a.loss_above = on ? 10 : 0;
      a.rtt_above = on ? 100 : 0;
      a.quality_minutes = on ? 5 : 0;
    });
    mon.runCycle();  // the first cycle after a change counts the window again
  };
  for (int i = 0; i < kCycles; i++) mon.runCycle();  // memory and files warmed

  std::vector<double> on, off;
  for (int r = 0; r < kRounds; r++) {
    for (bool checks : {false, true}) {
      limits(checks);
      double before = bench::cpuSeconds(RUSAGE_SELF);
      for (int i = 0; i < kCycles; i++) mon.runCycle();
      (checks ? on : off).push_back(bench::cpuSeconds(RUSAGE_SELF) - before);
    }
  }
  mon.Stop();
  double withChecks = bench::median(on), without = bench::median(off);
  std::printf("probe loop, %d targets x %d cycles: CPU with quality checks median %.4f s, without %.4f s, "
              "ratio %.3f (goal <= 1.05)\n",
              kTargets, kCycles, withChecks, without, withChecks / without);
  return 0;
}
