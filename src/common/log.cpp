#include "common/log.h"

#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "common/clock.h"

namespace zozuv {
namespace {
std::mutex logMu;
int logFd = 2;
}  // namespace

bool setLogFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::lock_guard lock(logMu);
  if (logFd != 2) ::close(logFd);
  logFd = fd;
  return true;
}

void logLine(std::string_view text) {
  std::string line = formatLocalTime(nowF(), "{:%Y/%m/%d %H:%M:%S} ");
  line += text;
  line += '\n';
  std::lock_guard lock(logMu);
  // One write per line keeps lines whole when several tasks log at once.
  [[maybe_unused]] auto n = ::write(logFd, line.data(), line.size());
}

}  // namespace zozuv
