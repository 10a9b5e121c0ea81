#include <gtest/gtest.h>

#include <set>
#include <string>

#include "startup/startup.h"

namespace zozuv {
namespace {

TEST(RandomPassword, TwelveUrlSafeCharactersThatDiffer) {
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::set<std::string> seen;
  std::set<char> used;
  for (int i = 0; i < 2000; i++) {
    std::string pw = randomPassword();
    ASSERT_EQ(pw.size(), 12u) << pw;
    for (char c : pw) ASSERT_NE(alphabet.find(c), std::string::npos) << pw;
    used.insert(pw.begin(), pw.end());
    seen.insert(pw);
  }
  EXPECT_EQ(seen.size(), 2000u);
  // 24,000 random characters reach every one of the 64 (a wrong alphabet or a stuck bit
  // shift would leave some out).
  EXPECT_EQ(used.size(), 64u);
}

}  // namespace
}  // namespace zozuv
