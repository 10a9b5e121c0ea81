// Files and folders on POSIX: open(2) with O_CLOEXEC, reads and writes that resume after EINTR,
// rename(2) for the atomic replacement.
#include "os/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace zozuv {

Error ioError(const char* op, const std::string& path, SysErr err) {
  return Error{fmt::format("{} {}: {}", op, path, sysErrorText(err))};
}

std::string sysErrorText(SysErr err) { return std::strerror(err); }

bool isNotFound(SysErr err) { return err == ENOENT; }

SysErr ioFault() { return EIO; }

File::File(File&& o) noexcept : handle_(std::exchange(o.handle_, -1)) {}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    (void)close();
    handle_ = std::exchange(o.handle_, -1);
  }
  return *this;
}

File::~File() { (void)close(); }

SysResult<File> File::open(const std::string& path, OpenFor how, unsigned permissions) {
  int flags = O_CLOEXEC;
  switch (how) {
    case OpenFor::read: flags |= O_RDONLY | O_NONBLOCK; break;
    case OpenFor::append: flags |= O_WRONLY | O_APPEND | O_CREAT; break;
    case OpenFor::readAppend: flags |= O_RDWR | O_APPEND | O_CREAT; break;
    case OpenFor::replace: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case OpenFor::createNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
  }
  int fd = ::open(path.c_str(), flags, static_cast<mode_t>(permissions));
  if (fd < 0) return std::unexpected(errno);
  if (how == OpenFor::read) {
    // Non-blocking only for the opening: reads of a plain file never block anyway.
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  }
  return File(fd);
}

SysResult<std::size_t> File::read(char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(handle_, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

SysResult<std::size_t> File::readUpTo(char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    auto r = read(buf + got, n - got);
    if (!r) return r;
    if (*r == 0) break;
    got += *r;
  }
  return got;
}

SysResult<std::size_t> File::readAt(char* buf, std::size_t n, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(handle_, buf + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(errno);
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

SysResult<std::size_t> File::write(const char* bytes, std::size_t n) {
  for (;;) {
    ssize_t w = ::write(handle_, bytes, n);
    if (w >= 0) return static_cast<std::size_t>(w);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

SysResult<void> File::writeAll(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    auto w = write(p, n);
    if (!w) return std::unexpected(w.error());
    if (*w == 0) return std::unexpected(EIO);
    p += *w;
    n -= *w;
  }
  return {};
}

SysResult<std::uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(handle_, &st) != 0) return std::unexpected(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

bool File::isPlainFile() const {
  struct stat st {};
  return ::fstat(handle_, &st) == 0 && S_ISREG(st.st_mode);
}

SysResult<void> File::truncate(std::uint64_t size) {
  if (::ftruncate(handle_, static_cast<off_t>(size)) != 0) return std::unexpected(errno);
  return {};
}

SysResult<void> File::flush() {
  if (::fsync(handle_) != 0) return std::unexpected(errno);
  return {};
}

SysResult<void> File::setPermissions(unsigned permissions) {
  if (::fchmod(handle_, static_cast<mode_t>(permissions)) != 0) return std::unexpected(errno);
  return {};
}

SysResult<void> File::close() {
  if (handle_ < 0) return {};
  int fd = std::exchange(handle_, -1);
  if (::close(fd) != 0) return std::unexpected(errno);
  return {};
}

SysResult<std::string> readWhole(const std::string& path) {
  auto file = File::open(path, OpenFor::read);
  if (!file) return std::unexpected(file.error());
  std::string out;
  if (auto size = file->size(); size && *size > 0) out.reserve(static_cast<std::size_t>(*size));
  char chunk[65536];
  for (;;) {
    auto n = file->read(chunk, sizeof chunk);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    out.append(chunk, *n);
  }
  return out;
}

Status writeAtomic(const std::string& path, std::string_view bytes) {
  std::string tmp = path + ".tmp";
  // Truncated, so that a ".tmp" left by an earlier failed write never leaks its tail.
  auto file = File::open(tmp, OpenFor::replace, 0666);
  if (!file) return std::unexpected(ioError("open", tmp, file.error()));
  if (auto w = file->writeAll(bytes); !w) return std::unexpected(ioError("write", tmp, w.error()));
  (void)file->flush();  // best effort: some file systems cannot flush, the rename still counts
  if (auto c = file->close(); !c) return std::unexpected(ioError("close", tmp, c.error()));
  if (auto r = replaceFile(tmp, path); !r) return std::unexpected(ioError("rename", tmp, r.error()));
  return {};
}

SysResult<void> replaceFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  return {};
}

Status makeFolders(const std::string& path, unsigned permissions) {
  // Walk the components so that each missing one is made with exactly these bits (umask aside).
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), static_cast<mode_t>(permissions)) == 0 || errno == EEXIST) continue;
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

void flushFolder(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::vector<FolderEntry> listFolder(const std::string& path) {
  std::vector<FolderEntry> entries;
  DIR* d = ::opendir(path.c_str());
  if (!d) return entries;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    bool dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      dir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({e->d_name, dir});
  }
  ::closedir(d);
  return entries;
}

SysResult<void> isReadable(const std::string& path) {
  if (::access(path.c_str(), R_OK) != 0) return std::unexpected(errno);
  return {};
}

SysResult<void> removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno);
  return {};
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

SysResult<std::int64_t> modifiedTime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
  return static_cast<std::int64_t>(st.st_mtime);
}

SysResult<std::uint64_t> plainFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace zozuv
