#include "common/json.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

#include "common/clock.h"
#include "common/json_text.h"

namespace zozuv {
namespace {

TEST(Json, NumbersComeOutInShortestForm) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {0, "0"}, {3, "3"}, {-2, "-2"}, {1734170000, "1734170000"}, {12.5, "12.5"},
      {0.125, "0.125"}, {1734170000.123, "1734170000.123"}, {0.1, "0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(dumpJson(num(c.in)), c.out) << c.in;
}

TEST(Json, MissingValuesAreNull) {
  EXPECT_EQ(dumpJson(numOrNull(NAN)), "null");
  EXPECT_EQ(dumpJson(onumOrNull(1.5)), "1.5");
}

TEST(Json, HtmlCharactersAreEscapedInsideStrings) {
  json v = {{"a<b", "x & y > z"}};
  EXPECT_EQ(dumpJson(v), R"({"a\u003cb":"x \u0026 y \u003e z"})");
  EXPECT_EQ(json::parse(dumpJson(v)), v);
}

TEST(Json, IndentedFormUsesTwoBlanks) {
  ojson v;
  v["b"] = 1;
  v["a"] = ojson::array({1});
  EXPECT_EQ(dumpJson(v, 2), "{\n  \"b\": 1,\n  \"a\": [\n    1\n  ]\n}");
}

TEST(Json, NonFiniteNumbersAreFoundAtAnyDepth) {
  EXPECT_TRUE(allFinite(json{{"a", json::array({1.5, nullptr, "x"})}}));
  EXPECT_FALSE(allFinite(json{{"a", json::array({1, json{{"b", NAN}}})}}));
  EXPECT_FALSE(allFinite(ojson::array({std::numeric_limits<double>::infinity()})));
}

// The text writer must give exactly the bytes dumpJson gives for the same values.
TEST(JsonText, MatchesTheEncoder) {
  for (double x : {0.0, -0.0, 3.0, -2.0, 12.5, 0.125, 1734170000.123, 0.1, 1e-7, 1e21, 123456.789}) {
    std::string out;
    appendJsonNumber(out, x);
    EXPECT_EQ(out, dumpJson(num(x))) << x;
  }
  // The invalid ones include sequences cut short in the middle and at the end, an overlong
  // blank and a surrogate: each maximal invalid sequence is one U+FFFD in both writers.
  for (std::string s : {"Router", "a<b>&c", "quote \" back \\", "tab\tnl\n\x01", "روتر", "bad \xff\xc3 utf8",
                        "cut \xE2\x82" "A", "end \xF0\x9F\x98", "\xC0\xA0" "blank", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    std::string out;
    appendJsonString(out, s);
    EXPECT_EQ(out, dumpJson(json(s))) << s;
  }
  std::string missing;
  appendJsonNumber(missing, NAN);
  EXPECT_EQ(missing, "null");
}

// Thousandths written by hand must match the general shortest form of k / 1000.
TEST(JsonText, ThousandthsMatchTheGeneralForm) {
  std::vector<std::int64_t> ks = {0, 1, -1, 5, 10, 100, 999, 1000, 1001, 1500, 12345, -12345, 120000, 999999999999999};
  std::mt19937_64 gen(3);
  for (int i = 0; i < 100000; i++) ks.push_back(static_cast<std::int64_t>(gen() % 2000000000000000ULL) - 1000000000000000LL);
  for (int i = 0; i < 100000; i++) ks.push_back(static_cast<std::int64_t>(gen() % 10000000));
  for (std::int64_t k : ks) {
    std::string fast, general;
    appendJsonThousandths(fast, k);
    appendJsonNumber(general, static_cast<double>(k) / 1000.0);
    ASSERT_EQ(fast, general) << k;
  }
}

TEST(JsonDepth, CountsNestingOutsideStringsOnly) {
  struct Case {
    std::string text;
    int deepest;  // the nesting the text really has
  } cases[] = {
      {"5", 0},
      {"{}", 1},
      {R"({"a":[1,{"b":[]}],"c":{}})", 4},
      {R"(["[[[[", "{{{{"])", 1},
      {R"(["\"[[[", [2]])", 2},     // an escaped quote does not end the string
      {R"(["\\", [[3]]])", 3},     // an escaped backslash does not escape the quote after it
      {"[[[]]] [[[[]]]]", 4},        // not JSON, but never judged shallower than it looks
  };
  for (const auto& c : cases) {
    if (c.deepest > 0) EXPECT_TRUE(nestedDeeperThan(c.text, c.deepest - 1)) << c.text;
    EXPECT_FALSE(nestedDeeperThan(c.text, c.deepest)) << c.text;
  }
}

TEST(Clock, RoundTakesHalvesAwayFromZero) {
  struct Case {
    int n;
    double x, want;
  } cases[] = {{0, 2.5, 3}, {0, -2.5, -3}, {1, 0.25, 0.3}, {2, 1.005, 1.0}, {3, 12.3456, 12.346}, {1, -0.05, -0.1}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(round(c.n, c.x), c.want) << c.n << " " << c.x;
}

}  // namespace
}  // namespace zozuv
