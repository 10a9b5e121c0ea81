// CPU cost of watching 100 IPv6 hosts once a second: a real Monitor with 100 targets runs one
// probe cycle at the start of every second for N seconds, against "fping -6 -q -C N -p 1000"
// over the same addresses. Both are counted as the whole process's CPU time, every thread, as
// /proc/PID/stat gives it. The hosts are 2001:db8:b6::1-100 on the loopback of a network
// namespace that the benchmark makes for itself. Goal: a ratio of at most 0.5.
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_util.h"
#include "monitor/monitor.h"
#include "storage/store.h"

using namespace zozuv;

namespace {

constexpr int kHosts = 100;

std::vector<std::string> hosts() {
  std::vector<std::string> out;
  for (int i = 1; i <= kHosts; ++i) out.push_back(fmt::format("2001:db8:b6::{:x}", i));
  return out;
}

// User + system seconds of a whole process (all its threads) from /proc/PID/stat; also of a
// child that has ended but is not reaped yet.
double statSeconds(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string line;
  std::getline(in, line);
  // Fields after the command name, which is in parentheses and may hold blanks.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// fping's CPU seconds for `seconds` rounds, one a second, over the same hosts.
double fpingSeconds(int seconds) {
  std::vector<std::string> args = {"fping", "-6", "-q", "-p", "1000", "-C", std::to_string(seconds)};
  for (auto& h : hosts()) args.push_back(h);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp("fping", argv.data());
    _exit(127);
  }
  // Read its figures while it is a zombie, then reap it.
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  double cpu = statSeconds(pid);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
    std::fprintf(stderr, "fping did not run\n");
    std::exit(1);
  }
  return cpu;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  if (seconds < 1) seconds = 20;

  // A network namespace of our own, so the addresses exist nowhere else.
  if (unshare(CLONE_NEWNET) != 0) {
    std::perror("unshare (needs root)");
    return 1;
  }
  std::string setup = "ip link set lo up";
  for (auto& h : hosts()) setup += fmt::format(" && ip addr add {}/128 dev lo nodad", h);
  if (std::system(setup.c_str()) != 0) {
    std::fprintf(stderr, "could not set up the addresses\n");
    return 1;
  }

  TempDir dir("probe6");
  auto opened = bench::openMonitor(dir.str());
  if (!opened) return 1;
  Monitor& mon = *opened->mon;
  bench::ProbeCounts counts;
  if (!bench::watchCounted(mon, hosts(), counts)) return 1;

  double before = statSeconds(getpid());
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < seconds; ++i) {
    mon.runCycle();
    next += std::chrono::seconds(1);
    std::this_thread::sleep_until(next);
  }
  double ours = statSeconds(getpid()) - before;
  counts.take(mon);
  mon.Stop();

  double ref = fpingSeconds(seconds);

  std::printf("IPv6 probes (%d s x %d hosts once a second, %zu of %zu answered): zozuv CPU %.3f s, "
              "fping -6 -C %d -p 1000 CPU %.3f s, ratio %.2f (goal <= 0.5)\n",
              seconds, kHosts, counts.answered(), counts.sent(), ours, seconds, ref, ref > 0 ? ours / ref : 0.0);
  return 0;
}
