#pragma once
// The program's log file in the data folder.
#include <cstdint>
#include <string>

namespace zozuv {

// A log larger than this is moved aside at start; a file of exactly this size stays.
inline constexpr std::uintmax_t kLogRotateSize = 1048576;

// Moves path to path + ".old" (replacing an earlier one) when it is larger than
// kLogRotateSize. A file that is missing or cannot be moved stays as it is.
void rotateLog(const std::string& path);

// Rotates dataDir/zozuv.log and sends all later log lines there. When the file cannot be
// opened the log stays on standard error and false comes back.
bool openLogFile(const std::string& dataDir);

}  // namespace zozuv
