// Wall time of a port scan of all 65,535 TCP ports of 127.0.0.1 (a handful of listeners open)
// through the scan's worker and job, against nmap's connect scan of the same ports
// ("nmap -sT -p- -n 127.0.0.1") in the same run; each side runs N times (default 3) in turn and
// its median counts. Goal: a ratio of at most 1.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_util.h"
#include "jobs/job.h"
#include "tools/port_scan.h"

using namespace zozuv;

namespace {

constexpr int kListeners = 5;

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Seconds of one scan and the open ports it found among `listening`.
std::pair<double, int> zozuvScan(const std::vector<int>& all, const std::vector<int>& listening) {
  JobRegistry jobs;
  auto job = jobs.newJob("port", static_cast<std::int64_t>(all.size()));
  auto start = Clock::now();
  runPortScan(job, "127.0.0.1", all, {});
  double wall = since(start);
  int found = 0;
  std::lock_guard lock(job->mu);
  for (const portResult& p : job->ports) {
    if (std::find(listening.begin(), listening.end(), p.Port) != listening.end()) found++;
  }
  if (job->done != static_cast<std::int64_t>(all.size())) {
    std::fprintf(stderr, "the scan counted %lld of %zu ports\n", static_cast<long long>(job->done), all.size());
    std::exit(1);
  }
  return {wall, found};
}

// Seconds of one nmap run and the open ports it found among `listening` (its grepable output).
std::pair<double, int> nmapScan(const std::vector<int>& listening) {
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close(out[0]);
    ::execlp("nmap", "nmap", "-sT", "-p-", "-n", "-oG", "-", "127.0.0.1", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  double wall = since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "nmap did not run (install nmap)\n");
    std::exit(1);
  }
  int found = 0;
  for (int p : listening) {
    if (text.find(fmt::format(" {}/open/tcp/", p)) != std::string::npos) found++;
  }
  return {wall, found};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  if (runs < 1) runs = 3;

  std::vector<int> listenFds, listening;
  for (int i = 0; i < kListeners; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::fprintf(stderr, "no listener\n");
      return 1;
    }
    listenFds.push_back(fd);
    listening.push_back(ntohs(a.sin_port));
  }
  std::vector<int> all(65535);
  for (int p = 1; p <= 65535; ++p) all[static_cast<std::size_t>(p - 1)] = p;

  std::vector<double> ours, ref;
  int oursFound = kListeners, refFound = kListeners;
  for (int i = 0; i < runs; ++i) {
    auto [w1, f1] = zozuvScan(all, listening);
    auto [w2, f2] = nmapScan(listening);
    ours.push_back(w1);
    ref.push_back(w2);
    oursFound = std::min(oursFound, f1);
    refFound = std::min(refFound, f2);
  }
  for (int fd : listenFds) ::close(fd);

  double a = bench::median(ours), b = bench::median(ref);
  std::printf("port scan (65535 TCP ports of 127.0.0.1, %d listeners; found zozuv %d, nmap %d; median of %d): "
              "zozuv %.3f s, nmap -sT -p- -n %.3f s, ratio %.2f (goal <= 1)\n",
              kListeners, oursFound, refFound, runs, a, b, b > 0 ? a / b : 0.0);
  return oursFound == kListeners ? 0 : 1;
}
