#pragma once
// Small helpers the benchmarks share: temp folders, crafted sample files, a free port,
// medians and CPU time.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "common/clock.h"

namespace zozuv::bench {

inline std::string tempDir(const char* tag) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string("zozuv-") + tag + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) std::perror("mkdtemp");
  return tmpl;
}

// Appends records (ts, rtt) to samples/<day>/<id>.bin the way the probe loop writes them.
inline void appendRecords(const std::string& dataDir, std::int64_t id, const std::vector<std::pair<double, float>>& recs) {
  std::string lastDay;
  std::ofstream out;
  for (const auto& [ts, rtt] : recs) {
    std::string day = dayOf(ts);
    if (day != lastDay) {
      out.close();
      auto folder = std::filesystem::path(dataDir) / "samples" / day;
      std::filesystem::create_directories(folder);
      out.open(folder / (std::to_string(id) + ".bin"), std::ios::binary | std::ios::app);
      lastDay = day;
    }
    char rec[12];
    std::memcpy(rec, &ts, 8);
    std::memcpy(rec + 8, &rtt, 4);
    out.write(rec, 12);
  }
}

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

inline double cpuSeconds(int who) {
  rusage ru{};
  ::getrusage(who, &ru);
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

}  // namespace zozuv::bench
