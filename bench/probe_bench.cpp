// CPU cost of probing 127.0.0.1-127.0.0.254 through the monitor's probe loop (a real Monitor
// with 254 targets, N cycles back to back), against fping probing the same addresses N times
// ("fping -q -C N"), measured as child CPU time in the same run. Goal: a ratio of at most 0.5.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_util.h"
#include "monitor/monitor.h"
#include "storage/store.h"

using namespace zozuv;

namespace {

constexpr int kHosts = 254;

std::vector<std::string> hosts() {
  std::vector<std::string> out;
  for (int i = 1; i <= kHosts; ++i) out.push_back(fmt::format("127.0.0.{}", i));
  return out;
}

// CPU seconds (user + system) that fping spends on `cycles` rounds over the same hosts.
double fpingSeconds(int cycles) {
  std::vector<std::string> args = {"fping", "-q", "-C", std::to_string(cycles)};
  for (auto& h : hosts()) args.push_back(h);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  double before = bench::cpuSeconds(RUSAGE_CHILDREN);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp("fping", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
    std::fprintf(stderr, "fping did not run\n");
    std::exit(1);
  }
  return bench::cpuSeconds(RUSAGE_CHILDREN) - before;
}

}  // namespace

int main(int argc, char** argv) {
  int cycles = argc > 1 ? std::atoi(argv[1]) : 10;
  if (cycles < 1) cycles = 10;

  TempDir dir("probe");
  auto opened = bench::openMonitor(dir.str());
  if (!opened) return 1;
  Monitor& mon = *opened->mon;
  bench::ProbeCounts counts;
  if (!bench::watchCounted(mon, hosts(), counts)) return 1;

  double before = bench::cpuSeconds(RUSAGE_SELF);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < cycles; ++i) mon.runCycle();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double ours = bench::cpuSeconds(RUSAGE_SELF) - before;
  counts.take(mon);
  mon.Stop();

  double ref = fpingSeconds(cycles);

  std::printf("probe cycles (%d x %d loopback hosts, %zu of %zu answered, %.3f s wall): zozuv CPU %.3f s, "
              "fping -C %d CPU %.3f s, ratio %.2f (goal <= 0.5)\n",
              cycles, kHosts, counts.answered(), counts.sent(), wall, ours, cycles, ref, ref > 0 ? ours / ref : 0.0);
  return 0;
}
