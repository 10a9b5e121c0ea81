#include "common/text.h"

#include "common/utf8.h"

namespace zozuv {

std::string_view trimSpace(std::string_view s) {
  // Walked from the front, so the text splits into characters the same way as everywhere else
  // (an invalid sequence is one character, and never a blank).
  std::size_t start = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    Utf8Char u = decodeUtf8(s, i);
    if (!isUnicodeSpace(u.cp)) {
      if (start == s.size()) start = i;
      end = i + u.len;
    }
    i += u.len;
  }
  if (start == s.size()) return s.substr(s.size());
  return s.substr(start, end - start);
}

std::string firstChars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) i += decodeUtf8(s, i).len;
  return std::string(s.substr(0, i));
}

bool isAsciiBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimBlanks(std::string_view s) {
  while (!s.empty() && isAsciiBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isAsciiBlank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace zozuv
