#include "startup/log_file.h"

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

#include "common/log.h"

namespace zozuv {

void rotateLog(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  if (static_cast<std::uintmax_t>(st.st_size) <= kLogRotateSize) return;
  std::rename(path.c_str(), (path + ".old").c_str());
}

bool openLogFile(const std::string& dataDir) {
  std::string path = (std::filesystem::path(dataDir) / "zozuv.log").string();
  rotateLog(path);
  return setLogFile(path);
}

}  // namespace zozuv
