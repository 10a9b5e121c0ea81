#pragma once
// Files and folders: an owner of an open file, whole-file reads and writes, an atomic
// replacement, folder creation and listing. Failures carry the system's error number (an
// `int`, ENOENT and the like on POSIX), so a caller can tell a missing file from the rest;
// ioError turns one into the text the log shows. The system calls live in file_posix.cpp.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace zozuv {

// A system error number, as the failed call left it.
using SysErr = int;
template <class T>
using SysResult = std::expected<T, SysErr>;

// "<op> <path>: <reason of err>".
Error ioError(const char* op, const std::string& path, SysErr err);
// The system's own text for an error number.
std::string sysErrorText(SysErr err);
// True for "no such file or folder".
bool isNotFound(SysErr err);
// The error number of an input/output fault (a write that stored nothing).
SysErr ioFault();

// What an open file is for. Every file is opened not to be inherited by a child process.
enum class OpenFor {
  read,         // reading; a pipe or device under the name never blocks the opening
  append,       // writing at the end, created (with `permissions`) when missing
  readAppend,   // reading anywhere, writing at the end, created when missing
  replace,      // writing from the start, created when missing, emptied when present
  createNew,    // writing a file made by this call; an existing one is an error
};

// One open file, closed by the destructor. Reads and writes resume after an interruption.
class File {
 public:
  File() = default;
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // `permissions` are the POSIX mode bits of a file made by this call (the umask applies).
  static SysResult<File> open(const std::string& path, OpenFor how, unsigned permissions = 0644);

  bool isOpen() const { return handle_ >= 0; }
  explicit operator bool() const { return isOpen(); }

  // One read: the bytes read, 0 at the end of the file.
  SysResult<std::size_t> read(char* buf, std::size_t n);
  // Reads until `n` bytes or the end of the file: the count read.
  SysResult<std::size_t> readUpTo(char* buf, std::size_t n);
  // Reads `n` bytes at `offset` without moving the position: the count read.
  SysResult<std::size_t> readAt(char* buf, std::size_t n, std::uint64_t offset);
  // One write: the count written (a short count when the disk filled up).
  SysResult<std::size_t> write(const char* bytes, std::size_t n);
  // Writes all of bytes, going on after short writes.
  SysResult<void> writeAll(std::string_view bytes);

  SysResult<std::uint64_t> size() const;
  // True for a plain file (not a folder, pipe or device).
  bool isPlainFile() const;
  SysResult<void> truncate(std::uint64_t size);
  // Flushes what was written to the disk.
  SysResult<void> flush();
  // Sets the permission bits (POSIX mode bits; a system without them ignores this).
  SysResult<void> setPermissions(unsigned permissions);
  // Closes now; the error a close reports (a late write failure) comes back.
  SysResult<void> close();

 private:
  explicit File(int handle) : handle_(handle) {}
  int handle_ = -1;
};

// The whole file; the error of the failed step otherwise.
SysResult<std::string> readWhole(const std::string& path);

// Replaces path with bytes as one step: written to "<path>.tmp", flushed, then moved over
// path, so a reader sees either the old file or the new one, never a piece.
Status writeAtomic(const std::string& path, std::string_view bytes);

// Moves `from` over `to`, replacing a file that is there.
SysResult<void> replaceFile(const std::string& from, const std::string& to);

// Creates path and every missing parent with the given permission bits (POSIX mode bits).
Status makeFolders(const std::string& path, unsigned permissions);

// Flushes a folder's entries (a rename or a new file in it) to the disk; best effort.
void flushFolder(const std::string& path);

struct FolderEntry {
  std::string name;
  bool isFolder = false;  // a real folder; a link to one is not followed
};
// The entries of a folder ("." and ".." left out), in no particular order; empty when the
// folder cannot be read.
std::vector<FolderEntry> listFolder(const std::string& path);

// Whether the file may be opened for reading; the reason when not.
SysResult<void> isReadable(const std::string& path);

// True when something exists under the path (a link is followed).
bool pathExists(const std::string& path);

// Removes a file; a missing one is no error.
SysResult<void> removeFile(const std::string& path);

// The size of a plain file at path; an error for a missing file or anything else.
SysResult<std::uint64_t> plainFileSize(const std::string& path);

// The last change of the file at path as whole Unix seconds.
SysResult<std::int64_t> modifiedTime(const std::string& path);

}  // namespace zozuv
