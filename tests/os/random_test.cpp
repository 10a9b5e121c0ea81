#include <gtest/gtest.h>

#include <set>
#include <string>

#include "os/random.h"

namespace zozuv {
namespace {

TEST(Random, HexHasTwoLowerCaseDigitsPerByteAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = randomHex(6);
    ASSERT_EQ(id.size(), 12u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
  EXPECT_EQ(randomHex(0), "");
}

TEST(Random, BytesCoverEveryValue) {
  // 64 KiB from a real source hold every byte value; a generator that fills only part of the
  // buffer, or repeats a short pattern, would not.
  std::string buf(1 << 16, '\0');
  ASSERT_TRUE(randomBytes(buf.data(), buf.size()));
  std::set<unsigned char> values(buf.begin(), buf.end());
  EXPECT_EQ(values.size(), 256u);
  EXPECT_NE(buf.substr(0, 32), buf.substr(32, 32));
  EXPECT_NE(randomNumber(), randomNumber());
}

}  // namespace
}  // namespace zozuv
