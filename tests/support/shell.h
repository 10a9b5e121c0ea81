#pragma once
// A shell command line run to its end.
#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace zozuv {

// Its exit code, or -1 when it did not exit by itself.
inline int sh(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace zozuv
