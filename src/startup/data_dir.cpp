// Where the program keeps its data: the -data option, else "Zozuv-data" beside the program
// (taking over a "Vadura-data" folder of the program's earlier name), else the per-user
// configuration folder when the program's folder cannot be written.
#include <filesystem>
#include <string>

#include "desktop/desktop.h"
#include "os/file.h"
#include "os/program.h"
#include "os/random.h"
#include "startup/startup.h"

namespace zozuv {
namespace {

bool exists(const std::string& path) { return pathExists(path); }

}  // namespace

std::string joinPath(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

std::string exeDir() {
  std::error_code ec;
  if (auto path = programPath()) {
    std::filesystem::path resolved(*path);
    auto canonical = std::filesystem::weakly_canonical(resolved, ec);
    return (ec ? resolved : canonical).parent_path().string();
  }
  return ".";
}

Status makeFolder(const std::string& folder) {
  if (folder.empty()) return fail("mkdir: empty path");
  return makeFolders(folder, 0755);
}

bool writable(const std::string& folder) {
  if (!makeFolder(folder)) return false;
  std::string name = joinPath(folder, ".w" + randomHex(4));
  auto file = File::open(name, OpenFor::createNew, 0600);
  if (!file) return false;
  bool closed = file->close().has_value();
  bool removed = removeFile(name).has_value();
  return closed && removed;
}

std::string chooseDataDirIn(const std::string& dataOption, const std::string& programDir,
                            const std::string& configHome) {
  if (!dataOption.empty()) return dataOption;
  std::string fresh = joinPath(programDir, "Zozuv-data");
  std::string legacy = joinPath(programDir, "Vadura-data");
  if (!exists(fresh) && exists(legacy)) {
    if (!replaceFile(legacy, fresh)) return legacy;
  }
  if (writable(fresh)) return fresh;
  if (configHome.empty()) return fresh;
  return joinPath(configHome, "Zozuv");
}

std::string chooseDataDir(const std::string& dataOption) {
  return chooseDataDirIn(dataOption, exeDir(), userConfigDir());
}

}  // namespace zozuv
