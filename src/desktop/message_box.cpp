#include <cstdlib>
#include <string>
#include <unistd.h>

#include "common/log.h"
#include "desktop/desktop.h"
#include "os/process.h"

namespace zozuv {
namespace {

bool displayPresent() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

// zenity expands backslash escapes in --text; doubling them keeps the text as it is.
std::string zenityText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

void writeStderr(const std::string& text) {
  std::string line = text + "\n";
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(2, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void showBox(const std::string& text, BoxIcon icon) {
  writeStderr(text);
  if (!displayPresent()) return;
  std::string zenity = findProgram("zenity");
  if (zenity.empty()) return;
  auto pid = spawnProgram({zenity, icon == BoxIcon::error ? "--error" : "--info", "--title=Zozuv",
                           "--no-markup", "--text=" + zenityText(text)});
  if (pid) waitProgram(*pid);
}

void messageBox(const std::string& text, BoxIcon icon) {
  logLine(text);
  showBox(text, icon);
}

void showInfo(const std::string& text) { messageBox(text, BoxIcon::info); }

}  // namespace zozuv
