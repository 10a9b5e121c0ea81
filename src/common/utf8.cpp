#include "common/utf8.h"

namespace zozuv {

Utf8Char decodeUtf8(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return {c, 1, true};
  // The lead byte fixes the length and the range of the second byte; the bounds on the second
  // byte shut out overlong forms (E0, F0), surrogates (ED) and code points past U+10FFFF (F4).
  std::size_t n;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {kReplacementChar, 1, false};  // a continuation byte, C0, C1 or F5 to FF
  }
  for (std::size_t k = 1; k < n; ++k) {
    // The bytes read so far are the maximal subpart: the next byte is not one that may follow.
    if (i + k >= s.size()) return {kReplacementChar, k, false};
    unsigned char b = byte(i + k);
    if (b < lo || b > hi) return {kReplacementChar, k, false};
    cp = (cp << 6) | (b & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return {cp, n, true};
}

bool isValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    Utf8Char c = decodeUtf8(s, i);
    if (!c.valid) return false;
    i += c.len;
  }
  return true;
}

std::string repairUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Utf8Char u = decodeUtf8(s, i);
    if (!u.valid) break;
    i += u.len;
  }
  if (i == s.size()) return std::string(s);
  std::string out(s.substr(0, i));
  out.reserve(s.size() + 16);
  while (i < s.size()) {
    Utf8Char u = decodeUtf8(s, i);
    if (u.valid) {
      out.append(s.substr(i, u.len));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += u.len;
  }
  return out;
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace zozuv
