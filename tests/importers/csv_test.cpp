// The delimiter choice and the lenient CSV reader, each case one line of text and the rows it
// must give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "importers/csv.h"

namespace zozuv {
namespace {

TEST(ChooseDelimiter, MostFrequentOfTabSemicolonComma) {
  std::string twentyPlain;
  for (int i = 0; i < 20; ++i) twentyPlain += "10.0.0.1\n";
  struct Case {
    const char* what;
    std::string text;
    bool csvName;
    char delim;
  };
  const Case cases[] = {
      {"semicolons outnumber commas", "a,b\nc;d;e\n", false, ';'},
      {"tab wins a tie", "a\tb;c,d\n", false, '\t'},
      {"semicolon wins a tie with comma", "a;b,c\n", false, ';'},
      {"commas only", "a,b\n", false, ','},
      {"none in a text file", "10.0.0.1 Router\n", false, 0},
      {"none in a csv file", "10.0.0.1 Router\n", true, ','},
      {"csv name does not override a found one", "a;b\n", true, ';'},
      {"only the first 20 lines count", twentyPlain + "a,b,c\n", false, 0},
      {"the 20th line counts", twentyPlain.substr(9) + "a,b,c\n", false, ','},
      {"empty", "", false, 0},
      {"comment lines not counted", "; spare, old\n# a,b\n  // c;d\n10.0.0.1 Router\n", false, 0},
      {"comment lines among data", "; note\nRouter;10.0.0.1\n", false, ';'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(chooseDelimiter(c.text, c.csvName), c.delim);
  }
}

TEST(ParseCSV, LenientQuotingAndBlanks) {
  using Rows = std::vector<std::vector<std::string>>;
  struct Case {
    const char* what;
    const char* text;
    char delim;
    Rows rows;
  };
  const Case cases[] = {
      {"plain", "a,b\nc,d", ',', {{"a", "b"}, {"c", "d"}}},
      {"rows of any length", "a\nb,c,d\n", ',', {{"a"}, {"b", "c", "d"}}},
      {"quoted delimiter", "\"a,b\",c", ',', {{"a,b", "c"}}},
      {"doubled quote", "\"a\"\"b\"", ',', {{"a\"b"}}},
      {"bare quote in an unquoted field", "a\"b,c", ',', {{"a\"b", "c"}}},
      {"stray quote inside quotes", "\"a\"b\",c", ',', {{"a\"b", "c"}}},
      {"quote then blank keeps reading", "\"a\" ,b\n", ',', {{"a\" ,b\n"}}},
      {"leading blanks dropped", "  a,\t b", ',', {{"a", "b"}}},
      {"trailing blanks kept", "a ,b \n", ',', {{"a ", "b "}}},
      {"blank before a quoted field", " \"q\",x", ',', {{"q", "x"}}},
      {"empty fields", "a,,b\na,\n", ',', {{"a", "", "b"}, {"a", ""}}},
      {"blank field at the end", "a, ", ',', {{"a", ""}}},
      {"empty lines skipped", "\n\na\n\nb\n", ',', {{"a"}, {"b"}}},
      {"line of blanks is a record", " \n", ',', {{""}}},
      {"quoted line break", "\"multi\nline\",x\ny", ',', {{"multi\nline", "x"}, {"y"}}},
      {"quoted empty line", "\"a\n\nb\"", ',', {{"a\n\nb"}}},
      {"unclosed quote at the end", "\"open", ',', {{"open"}}},
      {"unclosed quote before the last line end", "\"open\n", ',', {{"open\n"}}},
      {"semicolon", "Name;IP\nروتر;10.0.0.1", ';', {{"Name", "IP"}, {"روتر", "10.0.0.1"}}},
      {"tabs are blanks at a field's start", "a\t\tb", '\t', {{"a", "b"}}},
      {"unicode blank dropped", "a,\u3000b", ',', {{"a", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto rows = parseCSV(c.text, c.delim);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, c.rows);
  }
}

TEST(ParseCSV, StopsAtTheRowLimit) {
  std::string text;
  text.reserve((RowCollector::kMaxRows + 10) * 2);
  for (std::size_t i = 0; i < RowCollector::kMaxRows + 10; ++i) text += "x\n";
  auto rows = parseCSV(text, ',');
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->size(), RowCollector::kMaxRows);
}

}  // namespace
}  // namespace zozuv
