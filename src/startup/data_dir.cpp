// Where the program keeps its data: the -data option, else "Zozuv-data" beside the program
// (taking over a "Vadura-data" folder of the program's earlier name), else the per-user
// configuration folder when the program's folder cannot be written.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop/desktop.h"
#include "startup/startup.h"

namespace zozuv {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string join(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

}  // namespace

std::string exeDir() {
  std::error_code ec;
  auto resolved = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto canonical = std::filesystem::weakly_canonical(resolved, ec);
    return (ec ? resolved : canonical).parent_path().string();
  }
  return ".";
}

Status makeFolder(const std::string& folder) {
  if (folder.empty()) return fail("mkdir: empty path");
  std::string path;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = folder.find('/', pos + 1);
    path = folder.substr(0, pos);
    if (path.empty() || path == "/") continue;
    if (::mkdir(path.c_str(), 0755) == 0) continue;
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (err == EEXIST) return fail("mkdir " + path + ": not a directory");
    return fail("mkdir " + path + ": " + std::strerror(err));
  }
  return {};
}

bool writable(const std::string& folder) {
  if (!makeFolder(folder)) return false;
  std::string name = join(folder, ".wXXXXXX");
  int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  bool closed = ::close(fd) == 0;
  bool removed = ::unlink(name.c_str()) == 0;
  return closed && removed;
}

std::string chooseDataDirIn(const std::string& dataOption, const std::string& programDir,
                            const std::string& configHome) {
  if (!dataOption.empty()) return dataOption;
  std::string fresh = join(programDir, "Zozuv-data");
  std::string legacy = join(programDir, "Vadura-data");
  if (!exists(fresh) && exists(legacy)) {
    if (::rename(legacy.c_str(), fresh.c_str()) != 0) return legacy;
  }
  if (writable(fresh)) return fresh;
  if (configHome.empty()) return fresh;
  return join(configHome, "Zozuv");
}

std::string chooseDataDir(const std::string& dataOption) {
  return chooseDataDirIn(dataOption, exeDir(), userConfigDir());
}

}  // namespace zozuv
