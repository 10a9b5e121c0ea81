#pragma once
// The program's one log: every line starts with the local "YYYY/MM/DD HH:MM:SS " and then
// a context word with a colon ("save config: ...") or "FATAL: ...". No levels.
#include <string>
#include <string_view>

namespace zozuv {

// Sends all later lines to this file (appending). Until then, and when it fails, lines go
// to standard error. Returns false when the file could not be opened.
bool setLogFile(const std::string& path);

void logLine(std::string_view text);

}  // namespace zozuv
