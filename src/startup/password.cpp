#include <string>

#include "common/base64.h"
#include "os/random.h"
#include "startup/startup.h"

namespace zozuv {

std::string randomPassword() {
  unsigned char bytes[9];
  if (!randomBytes(bytes, sizeof bytes)) return "";  // no random source at all; the caller refuses to go on
  // URL-safe base64: 9 bytes are exactly 12 characters, so there is no padding to drop.
  std::string out = encodeBase64(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

}  // namespace zozuv
