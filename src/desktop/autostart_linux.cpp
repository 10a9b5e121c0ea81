// Start at log-on through an XDG autostart entry.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "desktop/autostart.h"
#include "desktop/desktop.h"
#include "desktop/desktop_entry.h"
#include "os/program.h"

namespace zozuv {
namespace {

std::string entryPath() {
  std::string dir = userConfigDir();
  if (dir.empty()) return {};
  return dir + "/autostart/zozuv.desktop";
}

std::string osError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Creates the folder and its missing parents, private to the user as configuration folders
// are; an existing folder is fine.
Status makePrivateFolders(const std::string& dir) {
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return fail(osError(part));
  }
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return fail(osError(dir));
  if (!S_ISDIR(st.st_mode)) return fail(dir + ": not a folder");
  return {};
}

// Whole-file write through a temporary name and a rename, so that a log-on never finds half
// an entry.
Status writeEntry(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return fail(osError(tmp));
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fflush(f) == 0 && ok;
  ok = ::fchmod(::fileno(f), 0644) == 0 && ok;
  int saved = errno;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    errno = saved ? saved : errno;
    std::string why = osError(tmp);
    std::remove(tmp.c_str());
    return fail(why);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string why = osError(path);
    std::remove(tmp.c_str());
    return fail(why);
  }
  return {};
}

// An entry with Hidden=true counts as deleted for the session's autostart; GNOME's own switch
// for an entry is X-GNOME-Autostart-enabled=false.
bool hidden(const std::string& text) {
  std::istringstream in(text);
  bool inMain = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("[")) inMain = line == "[Desktop Entry]";
    else if (inMain && (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")) return true;
  }
  return false;
}

}  // namespace

AutostartState autostartState() {
  std::string path = entryPath();
  if (path.empty()) return {false, false};
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {false, true};
    return {false, false};
  }
  if (!S_ISREG(st.st_mode)) return {false, false};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {false, false};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {false, false};
  return {!hidden(text), true};
}

Status setAutostart(bool on) {
  std::string path = entryPath();
  if (path.empty()) return fail("no configuration folder (HOME is not set)");
  if (on) {
    auto exe = programPath();
    if (!exe) return std::unexpected(exe.error());
    if (auto st = makePrivateFolders(path.substr(0, path.rfind('/'))); !st) return st;
    return writeEntry(path, autostartEntry(*exe));
  }
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  std::string why = osError(path);
  AutostartState now = autostartState();
  if (now.known && !now.on) return {};
  return fail(why);
}

}  // namespace zozuv
