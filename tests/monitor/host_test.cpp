#include <gtest/gtest.h>

#include <string>

#include "monitor/monitor.h"
#include "common/text.h"
#include "support/repeat.h"

namespace zozuv {
namespace {

struct HostCase {
  std::string in;
  std::string host;   // expected host, empty when an error is expected
  std::string error;  // expected error text
};

TEST(CleanHost, CleansOrRefuses) {
  const std::string bad = "آدرس نامعتبر است: ";
  const HostCase cases[] = {
      {"HTTPS://192.168.1.1/admin", "192.168.1.1", ""},
      {"  http://Router.Lan:8080/x/y  ", "Router.Lan:8080", ""},
      {"\t\u00a0fe80::1%eth0 ", "", bad + "«fe80::1%eth0»"},
      {"fe80::1", "fe80::1", ""},
      {"::1", "::1", ""},
      {"http://[2001:DB8::0:1]/page", "2001:db8::1", ""},
      {"[::ffff:192.0.2.1]", "::ffff:192.0.2.1", ""},
      {"[::1", "", bad + "«[::1»"},
      {":::1", "", bad + "«:::1»"},
      {"host_name-1.example", "host_name-1.example", ""},
      {"   ", "", bad + "«»"},
      {"", "", bad + "«»"},
      {"two words", "", bad + "«two words»"},
      {"-leading.dash", "", bad + "«-leading.dash»"},
      {"/only/a/path", "", bad + "«»"},
      {"a" + repeat("b", 252), "a" + repeat("b", 252), ""},
      {"a" + repeat("b", 253), "", bad + "«a" + repeat("b", 59) + "»"},
      {"http://" + repeat("ب", 70), "", bad + "«" + repeat("ب", 60) + "»"},
  };
  for (const auto& c : cases) {
    auto got = cleanHost(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().text;
      EXPECT_EQ(*got, c.host) << c.in;
    } else {
      ASSERT_FALSE(got.has_value()) << c.in << " gave " << *got;
      EXPECT_EQ(got.error().text, c.error) << c.in;
    }
  }
}

TEST(ToNumber, ReadsNumbersAndNumericStrings) {
  const std::pair<json, double> good[] = {
      {json(5), 5},           {json(-7.25), -7.25},     {json(" 7.9 "), 7.9},
      {json("+3"), 3},        {json("1e3"), 1000},      {json("\u00a012\u3000"), 12},
      {json("1e-400"), 0},    {json(18446744073709551615ull), 18446744073709551615.0},
  };
  for (const auto& [in, want] : good) {
    auto got = toNumber(in);
    ASSERT_TRUE(got.has_value()) << in.dump();
    EXPECT_EQ(*got, want) << in.dump();
  }
}

TEST(ToNumber, RefusesWithTheValueCutTo20Characters) {
  const std::string bad = "مقدار نامعتبر";
  const std::pair<json, std::string> cases[] = {
      {json("abc"), bad + ": abc"},
      {json(""), bad + ": "},
      {json("  12 apples"), bad + ":   12 apples"},
      {json("1e400"), bad + ": 1e400"},
      {json("++1"), bad + ": ++1"},
      {json(repeat("۹", 30)), bad + ": " + repeat("۹", 20)},
      {json(true), bad},
      {json(nullptr), bad},
      {json::array({1}), bad},
      {json::object({{"a", 1}}), bad},
  };
  for (const auto& [in, want] : cases) {
    auto got = toNumber(in);
    ASSERT_FALSE(got.has_value()) << in.dump();
    EXPECT_EQ(got.error().text, want) << in.dump();
  }
}

TEST(ToBool, OnlyEmptyZeroAndFalseStringsAreFalse) {
  const std::pair<json, bool> cases[] = {
      {json(true), true},   {json(false), false}, {json(1), true},           {json(0), false},
      {json(0.0), false},   {json(-0.5), true},   {json("no"), true},        {json("False"), true},
      {json("false"), false}, {json("0"), false}, {json(""), false},         {json(" "), true},
      {json(nullptr), false}, {json::array({1}), false}, {json::object({{"a", 1}}), false},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(toBool(in), want) << in.dump();
}

TEST(Text, TrimsUnicodeSpaceAndCutsWholeCharacters) {
  EXPECT_EQ(trimSpace("\u3000\u00a0 نام \t\u2003"), "نام");
  EXPECT_EQ(trimSpace(" \n "), "");
  EXPECT_EQ(firstChars("سلام دنیا", 4), "سلام");
  EXPECT_EQ(firstChars("ab", 80), "ab");
  EXPECT_EQ(firstChars("a😀b", 2), "a😀");
}

// Bytes that are not UTF-8 are never blanks, and an invalid sequence counts as the one
// character (U+FFFD) that it becomes in the JSON replies and the configuration file.
TEST(Text, InvalidSequencesAreNeitherBlanksNorSplit) {
  EXPECT_EQ(trimSpace("\xC0\xA0name\xC0\xA0"), "\xC0\xA0name\xC0\xA0");  // an overlong blank
  EXPECT_EQ(trimSpace(" \xE2\x82 x \xE2\x80\x83"), "\xE2\x82 x");
  EXPECT_EQ(trimSpace("\xFF"), "\xFF");
  EXPECT_EQ(firstChars("\xE2\x82" "AB", 2), "\xE2\x82" "A");
  EXPECT_EQ(firstChars("\xC0\xA0" "AB", 2), "\xC0\xA0");
  EXPECT_EQ(firstChars("\xF0\x9F\x98", 1), "\xF0\x9F\x98");
}

}  // namespace
}  // namespace zozuv
