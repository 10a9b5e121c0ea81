#include "storage/file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zozuv {

Error ioError(const char* op, const std::string& path, int err) {
  return Error{fmt::format("{} {}: {}", op, path, std::strerror(err))};
}

std::expected<std::string, int> readWhole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  struct stat st {};
  std::string out;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status makeFolders(const std::string& path, mode_t mode) {
  // Walk the components so that each missing one is made with exactly these bits (umask aside).
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), mode) == 0 || errno == EEXIST) continue;
    int err = errno;
    struct stat st {};
    if (::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(ioError("mkdir", part, err));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(ioError("mkdir", path, errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(ioError("mkdir", path, ENOTDIR));
  return {};
}

std::expected<void, int> writeAll(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return std::unexpected(errno);
    if (w == 0) return std::unexpected(EIO);
    bytes += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

}  // namespace zozuv
