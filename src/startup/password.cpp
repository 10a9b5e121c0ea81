#include <cerrno>
#include <cstdint>
#include <string>
#include <sys/random.h>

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
  // URL-safe base64 without padding: 9 bytes are exactly 12 characters.
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (std::size_t i = 0; i < sizeof bytes; i += 3) {
    std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  return out;
}

}  // namespace zozuv
