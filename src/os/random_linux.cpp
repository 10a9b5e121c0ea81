// The kernel's generator through getrandom(2), which blocks only until it is seeded at boot.
#include "os/random.h"

#include <sys/random.h>

#include <cerrno>

namespace zozuv {

bool randomBytes(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(p + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace zozuv
