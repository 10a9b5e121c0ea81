#include <cstdlib>
#include <string>

#include "desktop/desktop.h"

namespace zozuv {

std::string userConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config";
  return "";
}

}  // namespace zozuv
