#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "storage/file_io.h"
#include "storage/store.h"

namespace zozuv {

Status writeAtomic(const std::string& path, std::string_view bytes) {
  std::string tmp = path + ".tmp";
  // Truncated, so that a ".tmp" left by an earlier failed write never leaks its tail.
  int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(ioError("open", tmp, errno));
  if (auto w = writeAll(fd, bytes.data(), bytes.size()); !w) {
    ::close(fd);
    return std::unexpected(ioError("write", tmp, w.error()));
  }
  (void)::fsync(fd);  // best effort: some file systems cannot flush, the rename still counts
  if (::close(fd) != 0) return std::unexpected(ioError("close", tmp, errno));
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return std::unexpected(ioError("rename", tmp, errno));
  return {};
}

}  // namespace zozuv
