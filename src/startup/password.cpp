#include <cerrno>
#include <string>
#include <sys/random.h>

#include "common/base64.h"
#include "startup/startup.h"

namespace zozuv {

std::string randomPassword() {
  unsigned char bytes[9];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "";  // no random source at all; the caller refuses to go on
    got += static_cast<std::size_t>(n);
  }
  // URL-safe base64: 9 bytes are exactly 12 characters, so there is no padding to drop.
  std::string out = encodeBase64(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

}  // namespace zozuv
