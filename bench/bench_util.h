#pragma once
// Small helpers the benchmarks share: temp data folders, sample files crafted the way the
// probe loop writes them, the Monitor built over them, a free port, medians and CPU time.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <tuple>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "monitor/monitor.h"
#include "storage/store.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace zozuv::bench {

// The local midnight after ts.
inline double nextMidnight(double ts) {
  std::tm tm = localTm(ts);
  tm.tm_mday += 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return static_cast<double>(std::mktime(&tm));
}

// Takes one target's records in time order and appends each local day's share to
// samples/<day>/<id>.bin as 12-byte records (ts, rtt), the way the probe loop writes them.
// A day's records are written at once, when the next day begins or at the end.
class SampleFileWriter {
 public:
  SampleFileWriter(std::string dataDir, std::int64_t id) : dataDir_(std::move(dataDir)), id_(id) {}
  ~SampleFileWriter() { flush(); }
  SampleFileWriter(const SampleFileWriter&) = delete;
  SampleFileWriter& operator=(const SampleFileWriter&) = delete;

  void add(double ts, float rtt) {
    if (ts >= dayEnd_) {
      flush();
      day_ = dayOf(ts);
      dayEnd_ = nextMidnight(ts);
    }
    char rec[12];
    std::memcpy(rec, &ts, 8);
    std::memcpy(rec + 8, &rtt, 4);
    buf_.append(rec, 12);
  }

 private:
  void flush() {
    if (buf_.empty()) return;
    auto folder = std::filesystem::path(dataDir_) / "samples" / day_;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / (std::to_string(id_) + ".bin"), std::ios::binary | std::ios::app)
        .write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }

  std::string dataDir_;
  std::int64_t id_;
  std::string day_;
  double dayEnd_ = -HUGE_VAL;  // the first record opens its day
  std::string buf_;
};

// Fills an empty data folder the way the probe loop would have left it: `targets` enabled
// targets, each with `count` samples every `step` seconds from `from` on, about 1 % lost.
inline void writeCraftedData(const std::string& dir, int targets, double from, double step, long count) {
  ConfigFile cf;
  cf.next_id = targets + 1;
  for (int id = 1; id <= targets; ++id) {
    cf.targets.push_back({id, "t" + std::to_string(id), "127.0.0." + std::to_string(id % 250 + 1), true, 0});
  }
  std::ofstream(dir + "/config.json", std::ios::binary) << encodeConfig(cf);
  for (int id = 1; id <= targets; ++id) {
    SampleFileWriter out(dir, id);
    for (long i = 0; i < count; ++i) {
      out.add(from + static_cast<double>(i) * step, (i % 97 == 0) ? NAN : static_cast<float>(1 + i % 13 * 0.37));
    }
  }
}

// A Store and the Monitor built over it, as the program has them after its start.
struct Opened {
  std::unique_ptr<Store> store;
  std::unique_ptr<Monitor> mon;
};

// Opens the data folder and builds the Monitor; says on standard error why it could not.
inline std::optional<Opened> openMonitor(const std::string& dir) {
  auto store = Store::open(dir);
  if (!store) {
    std::fprintf(stderr, "cannot open the data folder: %s\n", store.error().text.c_str());
    return std::nullopt;
  }
  auto mon = Monitor::create(**store);
  if (!mon) {
    std::fprintf(stderr, "cannot build the monitor: %s\n", mon.error().text.c_str());
    return std::nullopt;
  }
  return Opened{std::move(*store), std::move(*mon)};
}

// Adds the hosts (each named as its address) and counts the probes sent and answered from then
// on, as the monitor's own figures count them, so that a broken probe cannot pass for a cheap
// one. One cycle runs first, which opens the ICMP socket and warms the files of the day, and is
// not counted. Says on standard error why it could not add them.
class ProbeCounts {
 public:
  std::size_t sent() const { return sent_; }
  std::size_t answered() const { return answered_; }
  // Takes the figures since the start (or since the last call).
  void take(const Monitor& mon) {
    auto [probes, lost] = totals(mon);
    sent_ = probes - probes0_;
    answered_ = sent_ - (lost - lost0_);
  }
  void start(const Monitor& mon) { std::tie(probes0_, lost0_) = totals(mon); }

 private:
  static std::pair<std::size_t, std::size_t> totals(const Monitor& mon) {
    std::size_t probes = 0, lost = 0;
    for (const auto& t : mon.Metrics().targets) {
      probes += t.probes;
      lost += t.lost;
    }
    return {probes, lost};
  }
  std::size_t probes0_ = 0, lost0_ = 0, sent_ = 0, answered_ = 0;
};
inline bool watchCounted(Monitor& mon, const std::vector<std::string>& hosts, ProbeCounts& counts) {
  std::vector<AddItem> items;
  for (auto& h : hosts) items.push_back({h, h});
  if (auto added = mon.Add(items); !added || *added != static_cast<int>(hosts.size())) {
    std::fprintf(stderr, "could not add the targets\n");
    return false;
  }
  mon.runCycle();
  counts.start(mon);
  return true;
}

// Writes every dirty page to disk. Called after a benchmark has written its data, so that the
// kernel's writeback of those files (which starts about 30 s after a write) does not run during
// some of the timed rounds and not during others.
inline void settleFiles() { ::sync(); }

inline int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Every sample file in the day folders from `first` to `last` (YYYY-MM-DD, both included).
inline std::vector<std::string> sampleFiles(const std::string& dir, const std::string& first, const std::string& last) {
  std::vector<std::string> files;
  for (const auto& day : std::filesystem::directory_iterator(dir + "/samples")) {
    std::string name = day.path().filename().string();
    if (name < first || name > last) continue;
    for (const auto& f : std::filesystem::directory_iterator(day.path())) files.push_back(f.path().string());
  }
  return files;
}

// Wall seconds of `cat` reading the files to /dev/null, the floor of any reading of them.
inline double catSeconds(const std::vector<std::string>& files) {
  std::vector<char*> argv{const_cast<char*>("cat")};
  for (const auto& f : files) argv.push_back(const_cast<char*>(f.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "cat", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    std::perror("cat");
    return 0;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double cpuSeconds(int who) {
  rusage ru{};
  ::getrusage(who, &ru);
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

}  // namespace zozuv::bench
