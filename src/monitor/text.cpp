#include "monitor/text.h"

#include <cstdint>

namespace zozuv {
namespace {

bool isSpace(std::uint32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool isCont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the code point that starts at s[i]; a malformed byte counts as itself, one byte long.
std::uint32_t decodeAt(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b < 0x80) return b;
  std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (need == 0 || i + need > s.size()) return 0xFFFD;
  std::uint32_t c = b & (0x7F >> need);
  for (std::size_t k = 1; k < need; ++k) {
    auto n = static_cast<unsigned char>(s[i + k]);
    if (!isCont(n)) return 0xFFFD;
    c = (c << 6) | (n & 0x3F);
  }
  len = need;
  return c;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  std::size_t len = 0;
  while (!s.empty() && isSpace(decodeAt(s, 0, len))) s.remove_prefix(len);
  while (!s.empty()) {
    // Step back to the start of the last code point.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && isCont(static_cast<unsigned char>(s[start]))) --start;
    std::uint32_t c = decodeAt(s, start, len);
    if (start + len != s.size()) {  // a stray continuation byte stands for itself
      start = s.size() - 1;
      c = decodeAt(s, start, len);
    }
    if (!isSpace(c)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::string firstChars(std::string_view s, std::size_t n) {
  std::size_t i = 0, len = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    decodeAt(s, i, len);
    i += len;
  }
  return std::string(s.substr(0, i));
}

}  // namespace zozuv
