#pragma once
// Small POSIX helpers of the storage files: whole-file reads, folder creation and error texts
// in one form ("open <path>: <reason>").
#include <expected>
#include <string>
#include <sys/types.h>

#include "common/error.h"

namespace zozuv {

// "<op> <path>: <reason of err>".
Error ioError(const char* op, const std::string& path, int err);

// The whole file; the errno of the failed step otherwise (ENOENT for a missing file).
std::expected<std::string, int> readWhole(const std::string& path);

// Creates path and every missing parent with the given permission bits.
Status makeFolders(const std::string& path, mode_t mode);

// Writes all of bytes to fd, resuming after partial writes; the errno on failure.
std::expected<void, int> writeAll(int fd, const char* bytes, size_t n);

}  // namespace zozuv
