#include <cstdio>
#include <cstdlib>

#include "common/log.h"
#include "desktop/desktop.h"
#include "startup/startup.h"

namespace zozuv {

void fatal(const std::string& message) {
  logLine("FATAL: " + message);
  showBox(message, BoxIcon::error);
  std::fflush(nullptr);
  // Other tasks may still be running; ending here skips destructors they might be using.
  std::_Exit(1);
}

}  // namespace zozuv
