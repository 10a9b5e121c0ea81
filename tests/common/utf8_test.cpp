// The one UTF-8 decoder and the one set of blanks: a table of byte sequences with the
// characters they must split into, checked against the JSON library's own writer as an
// independent oracle for the repair.
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/json.h"

namespace zozuv {
namespace {

struct Unit {
  char32_t cp;
  std::size_t len;
  bool operator==(const Unit&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Unit& u) {
  return os << "U+" << std::hex << static_cast<std::uint32_t>(u.cp) << std::dec << "/" << u.len;
}

// The characters of s; an invalid sequence shows as U+FFFD with its length.
std::vector<Unit> units(std::string_view s) {
  std::vector<Unit> out;
  for (std::size_t i = 0; i < s.size();) {
    Utf8Char c = decodeUtf8(s, i);
    EXPECT_EQ(c.valid, c.cp != kReplacementChar || s.substr(i, c.len) == "\xEF\xBF\xBD") << i;
    out.push_back({c.cp, c.len});
    i += c.len;
  }
  return out;
}

std::string encode(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

constexpr char32_t R = kReplacementChar;

std::string hex(std::string_view s) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    auto b = static_cast<unsigned char>(ch);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
    out += ' ';
  }
  return out;
}

TEST(Utf8, SplitsTextIntoCharactersAndInvalidSequences) {
  struct Case {
    const char* what;
    std::string in;
    std::vector<Unit> want;
  };
  const Case cases[] = {
      {"ASCII", "Az\x7F", {{'A', 1}, {'z', 1}, {0x7F, 1}}},
      {"two bytes", "\xC2\x80\xC3\xA9\xDF\xBF", {{0x80, 2}, {0xE9, 2}, {0x7FF, 2}}},
      {"three bytes", "\xE0\xA0\x80\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
       {{0x800, 3}, {0x20AC, 3}, {0xD7FF, 3}, {0xE000, 3}, {0xFFFF, 3}}},
      {"four bytes", "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", {{0x10000, 4}, {0x1F600, 4}, {0x10FFFF, 4}}},
      {"U+FFFD itself is valid", "\xEF\xBF\xBD", {{R, 3}}},
      {"overlong blank in two bytes", "\xC0\xA0x", {{R, 1}, {R, 1}, {'x', 1}}},
      {"overlong in two bytes, C1", "\xC1\xBF", {{R, 1}, {R, 1}}},
      {"overlong blank in three bytes", "\xE0\x80\xA0", {{R, 1}, {R, 1}, {R, 1}}},
      {"overlong in four bytes", "\xF0\x8F\xBF\xBF", {{R, 1}, {R, 1}, {R, 1}, {R, 1}}},
      {"surrogate", "\xED\xA0\x80", {{R, 1}, {R, 1}, {R, 1}}},
      {"last surrogate", "\xED\xBF\xBF", {{R, 1}, {R, 1}, {R, 1}}},
      {"past U+10FFFF after F4", "\xF4\x90\x80\x80", {{R, 1}, {R, 1}, {R, 1}, {R, 1}}},
      {"past U+10FFFF, F5 lead", "\xF5\x80\x80\x80", {{R, 1}, {R, 1}, {R, 1}, {R, 1}}},
      {"bytes never in UTF-8", "\xFE\xFF", {{R, 1}, {R, 1}}},
      {"stray continuation bytes", "\x80\xBF" "a", {{R, 1}, {R, 1}, {'a', 1}}},
      {"cut short at the end, two bytes", "a\xC3", {{'a', 1}, {R, 1}}},
      {"cut short at the end, three bytes", "\xE2\x82", {{R, 2}}},
      {"cut short at the end, four bytes", "\xF0\x9F\x98", {{R, 3}}},
      {"cut short before ASCII is one character", "\xE2\x82" "A", {{R, 2}, {'A', 1}}},
      {"cut short before a lead byte", "\xF0\x9F\xC3\xA9", {{R, 2}, {0xE9, 2}}},
      {"Windows-1256 text", "\xE3\xED\xE4", {{R, 1}, {R, 1}, {R, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(units(c.in), c.want);
    std::string repaired;
    std::size_t at = 0;
    for (const Unit& u : c.want) {
      repaired += u.cp == R ? "\xEF\xBF\xBD" : c.in.substr(at, u.len);
      at += u.len;
    }
    EXPECT_EQ(repairUtf8(c.in), repaired);
  }
}

TEST(Utf8, EveryValidCodePointDecodesToItself) {
  for (char32_t cp = 0; cp <= 0x10FFFF; cp++) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string s = encode(cp);
    Utf8Char c = decodeUtf8(s, 0);
    ASSERT_TRUE(c.valid) << static_cast<std::uint32_t>(cp);
    ASSERT_EQ(c.cp, cp);
    ASSERT_EQ(c.len, s.size()) << static_cast<std::uint32_t>(cp);
  }
}

// The JSON library replaces invalid sequences on its own (a different decoder, written as a
// state machine); both must give the same text for any bytes.
TEST(Utf8, RepairMatchesTheJsonLibraryOnRandomBytes) {
  // Bytes drawn mostly from the ones where decoders tend to differ.
  const unsigned char interesting[] = {'a',  ' ',  0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                       0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  std::mt19937 gen(8);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof interesting - 1), length(0, 12);
  for (int round = 0; round < 50000; round++) {
    std::string s;
    for (std::size_t n = length(gen); n > 0; n--) s += static_cast<char>(interesting[pick(gen)]);
    std::string viaLibrary = json(s).dump(-1, ' ', false, json::error_handler_t::replace);
    ASSERT_EQ(json(repairUtf8(s)).dump(), viaLibrary) << hex(s);
  }
}

TEST(Utf8, BlanksAreTheAsciiAndUnicodeSpaces) {
  const char32_t blanks[] = {'\t',   '\n',   '\v',   '\f',   '\r',   ' ',    0x85,   0xA0,   0x1680,
                             0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                             0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : blanks) EXPECT_TRUE(isUnicodeSpace(c)) << std::hex << static_cast<std::uint32_t>(c);
  // Look-alikes that are not blanks: control characters, zero-width and joining characters,
  // the byte order mark, and the replacement character that invalid text decodes to.
  const char32_t others[] = {0,      0x08,   0x0E,   0x1C,   0x1F,   'a',    0x84,   0x86,   0x9F,   0xA1,
                             0x180E, 0x1FFF, 0x200B, 0x200C, 0x200D, 0x2027, 0x202A, 0x2060, 0x205E, 0x2FFF,
                             0x3001, 0xFEFF, R,      0x10FFFF};
  for (char32_t c : others) EXPECT_FALSE(isUnicodeSpace(c)) << std::hex << static_cast<std::uint32_t>(c);
}

}  // namespace
}  // namespace zozuv
