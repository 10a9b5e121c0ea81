#include "tools/device_text.h"

#include "common/utf8.h"

namespace zozuv {

std::string validUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Utf8Char c = decodeUtf8(s, i);
    if (c.valid) out.append(s.substr(i, c.len));
    i += c.len;
  }
  return out;
}

}  // namespace zozuv
