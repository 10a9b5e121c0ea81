#include <gtest/gtest.h>

#include <string>

#include "common/text.h"

namespace zozuv {
namespace {

TEST(AsciiCase, ChangesOnlyAsciiLetters) {
  // Bytes above 0x7F are parts of UTF-8 characters (or other data): a locale's tolower would
  // turn Latin-1 "\xC9" into "\xE9" and break the text.
  std::string mixed = "HeLLo-TTL=64 \xC9\xD8\xA7 [Z]";
  EXPECT_EQ(asciiLower(mixed), "hello-ttl=64 \xC9\xD8\xA7 [z]");
  EXPECT_EQ(asciiUpper(mixed), "HELLO-TTL=64 \xC9\xD8\xA7 [Z]");
  EXPECT_EQ(asciiLower(std::string("A\0B", 3)), std::string("a\0b", 3));
  EXPECT_EQ(asciiLower(""), "");
}

TEST(TrimBlanks, RemovesAsciiWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trimBlanks(" \t\r\n\v\fa b\t\n"), "a b");
  EXPECT_EQ(trimBlanks(" \t "), "");
  // A no-break space is data here, unlike for names typed by people.
  EXPECT_EQ(trimBlanks("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");
  EXPECT_EQ(trimSpace("\xC2\xA0x\xC2\xA0"), "x");
}

}  // namespace
}  // namespace zozuv
