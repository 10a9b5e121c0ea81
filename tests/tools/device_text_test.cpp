// What devices send is kept as data: invalid UTF-8 removed, nothing else changed.
#include <gtest/gtest.h>

#include <string>

#include "tools/device_text.h"

namespace zozuv {
namespace {

TEST(ValidUtf8, KeepsValidTextAndDropsInvalidSequences) {
  struct Case {
    const char* what;
    std::string in, out;
  };
  const Case cases[] = {
      {"ASCII with controls", std::string("a\0b\x1b[31m<b>", 10), std::string("a\0b\x1b[31m<b>", 10)},
      {"two, three and four bytes", "\xd9\x85 \xe2\x80\x94 \xf0\x9f\x96\xa8", "\xd9\x85 \xe2\x80\x94 \xf0\x9f\x96\xa8"},
      {"a lone continuation byte", "a\x80" "b", "ab"},
      {"a lone lead byte", "a\xc3", "a"},
      {"a sequence cut by ASCII", "\xe2\x80" "A", "A"},
      {"an overlong slash", "\xc0\xaf/", "/"},
      {"an overlong three-byte form", "\xe0\x80\xaf" "x", "x"},
      {"a surrogate", "\xed\xa0\x80" "x", "x"},
      {"above U+10FFFF", "\xf4\x90\x80\x80" "x", "x"},
      {"U+10FFFF itself", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"bytes F8 to FF", "\xf8\xfe\xff" "ok", "ok"},
      {"Latin-1 text", "Caf\xe9 R\xe9seau", "Caf Rseau"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(validUtf8(c.in), c.out);
  }
}

}  // namespace
}  // namespace zozuv
