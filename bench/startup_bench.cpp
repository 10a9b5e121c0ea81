// Time until Monitor::create has rebuilt memory for 100 targets with 8 days of samples at
// interval 2, against `cat` of the same sample files to /dev/null in the same run (page cache
// warm for both). Goal: at most 1.5 times the time of cat.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>

#include "bench/bench_util.h"
#include "monitor/monitor.h"

extern char** environ;

namespace {

constexpr int kTargets = 100;
constexpr long kPerTarget = 8L * 86400 / 2;
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

// The sample files that the start reads: every day folder from the aggregate window on.
std::vector<std::string> filesRead(const std::string& dir, double now) {
  std::string first = zozuv::dayOf(now - zozuv::Monitor::kAggWindow), last = zozuv::dayOf(now + 1);
  std::vector<std::string> files;
  for (const auto& day : std::filesystem::directory_iterator(dir + "/samples")) {
    std::string name = day.path().filename().string();
    if (name < first || name > last) continue;
    for (const auto& f : std::filesystem::directory_iterator(day.path())) files.push_back(f.path().string());
  }
  return files;
}

double catSeconds(const std::vector<std::string>& files) {
  std::vector<char*> argv{const_cast<char*>("cat")};
  for (const auto& f : files) argv.push_back(const_cast<char*>(f.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "cat", &fa, nullptr, argv.data(), environ) != 0) {
    std::perror("cat");
    return 0;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&fa);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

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
  auto files = filesRead(data.str(), nowF());
  std::uintmax_t bytes = 0;
  for (const auto& f : files) bytes += std::filesystem::file_size(f);

  catSeconds(files);  // warms the page cache
  std::vector<double> cat, create;
  for (int r = 0; r < kRounds; ++r) {
    cat.push_back(catSeconds(files));
    create.push_back(createSeconds(data.str()));
  }
  double c = bench::median(cat), m = bench::median(create);
  std::printf("startup_bench: %d targets, 8 days at interval 2; %zu files, %.0f MiB read\n", kTargets, files.size(),
              static_cast<double>(bytes) / 1048576);
  std::printf("  cat to /dev/null   %.3f s (median of %d)\n", c, kRounds);
  std::printf("  Monitor::create    %.3f s (median of %d)\n", m, kRounds);
  std::printf("  ratio %.2f (goal at most 1.5)\n", m / c);
  return 0;
}
