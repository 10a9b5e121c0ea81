// Time until Monitor::create has rebuilt memory for 100 targets with 8 days of samples at
// interval 2, against `cat` of the same sample files to /dev/null in the same run (page cache
// warm for both). Goal: at most the time of cat.
#include <chrono>
#include <cstdio>

#include "bench/bench_util.h"
#include "monitor/monitor.h"

namespace {

constexpr int kTargets = 100;
constexpr long kPerTarget = 8L * 86400 / 2;
constexpr int kRounds = 9;  // a median of more rounds stands firmer against a busy host

using Clock = std::chrono::steady_clock;

double createSeconds(const std::string& dir) {
  auto start = Clock::now();
  auto opened = zozuv::bench::openMonitor(dir);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  using namespace zozuv;
  TempDir data("startup-bench");
  bench::writeCraftedData(data.str(), kTargets, nowF() - 8 * 86400, 2, kPerTarget);
  bench::settleFiles();
  // The sample files that the start reads: every day folder from the aggregate window on.
  double now = nowF();
  auto files = bench::sampleFiles(data.str(), dayOf(now - Monitor::kAggWindow), dayOf(now + 1));
  std::uintmax_t bytes = 0;
  for (const auto& f : files) bytes += std::filesystem::file_size(f);

  bench::catSeconds(files);  // warms the page cache
  std::vector<double> cat, create, catCpu, createCpu;
  for (int r = 0; r < kRounds; ++r) {
    double c0 = bench::cpuSeconds(RUSAGE_CHILDREN);
    cat.push_back(bench::catSeconds(files));
    catCpu.push_back(bench::cpuSeconds(RUSAGE_CHILDREN) - c0);
    double m0 = bench::cpuSeconds(RUSAGE_SELF);
    create.push_back(createSeconds(data.str()));
    createCpu.push_back(bench::cpuSeconds(RUSAGE_SELF) - m0);
  }
  double c = bench::median(cat), m = bench::median(create);
  std::printf("startup_bench: %d targets, 8 days at interval 2; %zu files, %.0f MiB read\n", kTargets, files.size(),
              static_cast<double>(bytes) / 1048576);
  std::printf("  cat to /dev/null   %.3f s (median of %d)\n", c, kRounds);
  std::printf("  Monitor::create    %.3f s (median of %d)\n", m, kRounds);
  std::printf("  ratio %.2f (goal at most 1.0)\n", m / c);
  // On a busy machine the wall times also hold the waits for a processor; CPU time does not.
  std::printf("  CPU time: cat %.3f s, Monitor::create %.3f s, ratio %.2f\n", bench::median(catCpu),
              bench::median(createCpu), bench::median(createCpu) / bench::median(catCpu));
  return 0;
}
