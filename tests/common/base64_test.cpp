#include "common/base64.h"

#include <gtest/gtest.h>

namespace zozuv {
namespace {

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 300; i++) {
    bytes.push_back(static_cast<char>(i * 37));
    auto back = decodeBase64(encodeBase64(bytes));
    ASSERT_TRUE(back) << i;
    EXPECT_EQ(*back, bytes) << i;
  }
  EXPECT_EQ(encodeBase64(""), "");
  EXPECT_EQ(encodeBase64("user:pass"), "dXNlcjpwYXNz");
}

TEST(Base64, RefusesWhatIsNotStrictBase64) {
  for (const char* bad : {"abc", "ab=c", "a=bc", "ab c", "ab\ncd==", "abcd=", "ab==cd==", "ab-_"})
    EXPECT_FALSE(decodeBase64(bad)) << bad;
  EXPECT_EQ(decodeBase64("YQ==").value_or("?"), "a");
  EXPECT_EQ(decodeBase64("YWI=").value_or("?"), "ab");
  EXPECT_EQ(decodeBase64("").value_or("?"), "");
}

TEST(Base64, PrefixKeepsTheBytesBeforeTheFirstBadCharacter) {
  EXPECT_EQ(decodeBase64Prefix("aGVsbG8="), "hello");
  EXPECT_EQ(decodeBase64Prefix("aGVsbG8!!!"), "hello");
  EXPECT_EQ(decodeBase64Prefix("aGVs*bG8="), "hel");
  EXPECT_EQ(decodeBase64Prefix("!"), "");
}

}  // namespace
}  // namespace zozuv
