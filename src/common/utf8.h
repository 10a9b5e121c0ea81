#pragma once
// UTF-8 as the program reads it: one strict decoder and one set of blanks, shared by the JSON
// writers, the JSON reader, the trimming of names and hosts and the CSV export, so that a byte
// sequence means the same everywhere. Overlong forms, surrogates, code points above U+10FFFF
// and sequences cut short are invalid; each invalid sequence (its maximal subpart, as Unicode
// recommends and as the JSON library's own writer does) stands for one U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace zozuv {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One character of UTF-8 text: a valid code point, or one invalid sequence.
struct Utf8Char {
  char32_t cp;      // kReplacementChar for an invalid sequence
  std::size_t len;  // bytes it takes, at least 1
  bool valid;
};

// The character that starts at s[i]; i must be below s.size().
Utf8Char decodeUtf8(std::string_view s, std::size_t i);

// Whether s is UTF-8 without a single invalid sequence.
bool isValidUtf8(std::string_view s);

// s with every invalid sequence replaced by U+FFFD; valid text comes back unchanged.
std::string repairUtf8(std::string_view s);

// The blanks that trimming removes: tab, line feed, vertical tab, form feed, carriage return,
// space, U+0085, U+00A0 and the Unicode space separators (U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000).
bool isUnicodeSpace(char32_t c);

}  // namespace zozuv
