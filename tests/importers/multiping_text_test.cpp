#include "importers/multiping_text.h"

#include <gtest/gtest.h>

namespace zozuv {
namespace {

using namespace std::string_literals;

TEST(MultiPingText, EveryEncodingOfAWorkspaceReadsAsUtf8) {
  struct Case {
    const char* what;
    std::string bytes, want;
  } cases[] = {
      {"UTF-16LE with its mark, Persian and ASCII", "\xFF\xFE" "a\0=\0\x45\x06\x46\x06"s, "a=\u0645\u0646"},
      {"UTF-16LE surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\U0001F600"},
      {"UTF-16LE lone high surrogate", "\xFF\xFE\x3D\xD8" "A\0"s, "\uFFFDA"},
      {"UTF-16LE lone low surrogate", "\xFF\xFE\x00\xDEx\0"s, "\uFFFDx"},
      {"UTF-16LE odd last byte dropped", "\xFF\xFE" "A\0B"s, "A"},
      {"UTF-8 with its mark", "\xEF\xBB\xBF\xD9\x85x", "\u0645x"},
      {"UTF-8 without a mark", "\xD9\x85x", "\u0645x"},
      {"8-bit text as Latin-1", "caf\xE9 \xFF", "caf\u00E9 \u00FF"},
      {"a mark then invalid UTF-8", "\xEF\xBB\xBF\xE9t\xE9", "\u00E9t\u00E9"},
      {"a UTF-8 sequence cut short", "ok\xD9", "ok\u00D9"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeText(c.bytes), c.want) << c.what;
}

TEST(MultiPingText, LatinIfInvalidKeepsValidTextAndTakesTheWholeOfAnInvalidOne) {
  EXPECT_EQ(latinIfInvalid("\u0631\u0648\u062A\u0631 1"), "\u0631\u0648\u062A\u0631 1");
  // One bad byte turns every byte into its Latin-1 character, the valid pairs too.
  EXPECT_EQ(latinIfInvalid("\xC3\xA9\xE9"), "\u00C3\u00A9\u00E9");
  // An overlong form is no valid UTF-8.
  EXPECT_EQ(latinIfInvalid("\xC0\xAF"), "\u00C0\u00AF");
}

}  // namespace
}  // namespace zozuv
