#include "tools/device_text.h"

namespace zozuv {

std::string validUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t cp = 0, min = 0;
    if (b < 0x80) {
      out += s[i++];
      continue;
    } else if ((b & 0xe0) == 0xc0) {
      len = 2, cp = b & 0x1f, min = 0x80;
    } else if ((b & 0xf0) == 0xe0) {
      len = 3, cp = b & 0x0f, min = 0x800;
    } else if ((b & 0xf8) == 0xf0) {
      len = 4, cp = b & 0x07, min = 0x10000;
    } else {
      ++i;  // a continuation byte on its own, or 0xF8 and above
      continue;
    }
    std::size_t j = 1;
    for (; j < len && i + j < s.size(); ++j) {
      auto c = static_cast<unsigned char>(s[i + j]);
      if ((c & 0xc0) != 0x80) break;
      cp = cp << 6 | (c & 0x3f);
    }
    if (j < len) {  // cut off: drop the lead and the continuation bytes seen, keep what follows
      i += j;
      continue;
    }
    if (cp >= min && cp <= 0x10ffff && (cp < 0xd800 || cp > 0xdfff)) out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string trimBlanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace zozuv
