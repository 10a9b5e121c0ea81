#include <string>

#include "desktop/desktop.h"
#include "os/process.h"

namespace zozuv {

void openUI(const std::string& address) {
  // An app window of an installed Chromium-family browser; --class gives the window the
  // program's identity on the desktop.
  for (const char* name : {"chromium", "google-chrome", "microsoft-edge"}) {
    std::string path = findProgram(name);
    if (path.empty()) continue;
    auto pid = spawnProgram({path, "--app=" + address, "--window-size=1280,860", "--class=Zozuv"});
    if (pid) {
      reapInBackground(*pid);
      return;
    }
  }
  std::string opener = findProgram("xdg-open");
  if (opener.empty()) return;
  if (auto pid = spawnProgram({opener, address})) reapInBackground(*pid);
}

}  // namespace zozuv
