// Hosts and names in free text: what looks like a host, the pieces of a cell, the direction
// marks around Latin runs and the Persian letter forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "importers/host_text.h"

namespace zozuv {
namespace {

TEST(LooksHost, AddressesAndNames) {
  struct Case {
    const char* text;
    bool host;
  };
  const Case cases[] = {
      {"192.168.1.1", true},
      {"  192.168.1.1\t", true},
      {"300.1.1.1", true},  // a dotted quad looks like a host; the preview calls it invalid
      {"192.168.1", true},  // has a dot and host characters
      {"::1", true},
      {"fe80::1", true},
      {"2001:db8::8a2e:370:7334", true},
      {"router.lan", true},
      {"srv_01.office-2.example", true},
      {"router", false},       // no dot
      {"Router-Main", false},  // no dot
      {"a b.c", false},
      {".hidden.lan", false},  // must start with a letter or digit
      {"روتر.lan", false},
      {"[::1]", false},
      {"fe80::1%eth0", false},
      {"", false},
      {"   ", false},
      {"10.0.0.1/24", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looksHost(c.text), c.host) << c.text;
}

TEST(CellHasHost, WholeParenthesesOrAPiece) {
  struct Case {
    const char* cell;
    bool has;
  };
  const Case cases[] = {
      {"10.0.0.1", true},
      {"Router (192.168.1.1)", true},
      {"روتر اصلی (192.168.1.1)", true},
      {"Router (main)", false},
      {"Core 10.0.0.1 switch", true},
      {"Core\t10.0.0.1", true},
      {"سوئیچ،10.0.0.2", true},  // Arabic comma
      {"روتر \u200e10.0.0.3\u200e", true},  // marks around the Latin run
      {"IP", false},
      {"Name", false},
      {"نام دستگاه (اختیاری)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cellHasHost(c.cell), c.has) << c.cell;
}

TEST(HostText, PiecesMarksAndParentheses) {
  EXPECT_EQ(hostPieces("  a \t b،c،، d "), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(hostPieces("\u200f10.0.0.1\u200f روتر"), (std::vector<std::string>{"10.0.0.1", "روتر"}));
  EXPECT_TRUE(hostPieces("،، \t").empty());

  struct Clean {
    const char* in;
    const char* out;
  };
  const Clean cleans[] = {
      {"\uFEFF10.0.0.1", "10.0.0.1"},
      {"\u200f10.0.0.1\u200e", "10.0.0.1"},
      {" \u200f 10.0.0.1 \u200c ", "10.0.0.1"},  // a mark behind a blank goes too
      {"نام\u200cها", "نام\u200cها"},               // inside a word it stays
      {"\u200f\u200e", ""},
  };
  for (const auto& c : cleans) EXPECT_EQ(cleanCell(c.in), c.out) << c.in;

  std::string name, host;
  ASSERT_TRUE(splitNameAndHost("  Router (192.168.1.1) ", name, host));
  EXPECT_EQ(name, "Router");
  EXPECT_EQ(host, "192.168.1.1");
  ASSERT_TRUE(splitNameAndHost("(10.0.0.1)", name, host));
  EXPECT_EQ(name, "");
  EXPECT_EQ(host, "10.0.0.1");
  ASSERT_TRUE(splitNameAndHost("Printer (floor 2) (10.0.0.9)", name, host));
  EXPECT_EQ(name, "Printer (floor 2)");
  EXPECT_EQ(host, "10.0.0.9");
  EXPECT_FALSE(splitNameAndHost("Router (10.0.0.1) spare", name, host));
  EXPECT_FALSE(splitNameAndHost("Router (10.0.0.1 x)", name, host));
}

TEST(HostText, PersianLetterForms) {
  EXPECT_EQ(persianLetters("علي"), "علی");
  EXPECT_EQ(persianLetters("مصطفى"), "مصطفی");
  EXPECT_EQ(persianLetters("كامپيوتر"), "کامپیوتر");
  EXPECT_EQ(persianLetters("Router-1"), "Router-1");
}

}  // namespace
}  // namespace zozuv
