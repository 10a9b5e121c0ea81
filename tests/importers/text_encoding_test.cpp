// Decoding of host-list files: byte order marks, UTF-16 with its surrogates, plain UTF-8, and
// the Windows-1256 fallback checked byte for byte against Python's own code-page table.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "importers/text_encoding.h"

namespace zozuv {
namespace {

using namespace std::string_literals;

TEST(DecodeListText, MarksAndEncodings) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"utf-8 mark dropped", "\xEF\xBB\xBF" "10.0.0.1 روتر", "10.0.0.1 روتر"},
      {"utf-8 mark, invalid byte after it", "\xEF\xBB\xBF" "a\xFF" "b", "a\uFFFDb"},
      {"plain utf-8 unchanged", "روتر,10.0.0.1\n", "روتر,10.0.0.1\n"},
      {"empty", "", ""},
      {"utf-16le", "\xFF\xFE" "a\0b\0"s, "ab"},
      {"utf-16be", "\xFE\xFF" "\0a\0b"s, "ab"},
      {"utf-16le persian", "\xFF\xFE" "\x31\x06\x48\x06\x2A\x06\x31\x06"s, "روتر"},
      {"utf-16le odd trailing byte", "\xFF\xFE" "a\0b"s, "a"},
      {"utf-16le surrogate pair", "\xFF\xFE" "\x3D\xD8\x00\xDE"s, "\U0001F600"},
      {"utf-16le high surrogate before a letter", "\xFF\xFE" "\x00\xD8" "a\0"s, "\uFFFDa"},
      {"utf-16le lone low surrogate", "\xFF\xFE" "\x00\xDC" "a\0"s, "\uFFFDa"},
      {"utf-16le high surrogate at the end", "\xFF\xFE" "a\0\x00\xD8"s, "a\uFFFD"},
      {"utf-16be lone low surrogate", "\xFE\xFF" "\xDC\x00\0a"s, "\uFFFDa"},
      {"utf-16le mark only", "\xFF\xFE", ""},
      {"utf-16 nul kept", "\xFF\xFE" "\0\0a\0"s, "\0a"s},
      {"windows-1256 persian", "\xD3\xE1\xC7\xE3 10.0.0.1", "سلام 10.0.0.1"},
      {"ascii with one cp1256 byte", "host\xE1", "hostل"},
      {"truncated utf-8 is cp1256", "a\xD8", "aط"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decodeListText(c.bytes), c.text);
  }
}

std::string runPython(const std::string& script) {
  std::string cmd = "/usr/bin/python3 -c '" + script + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(DecodeListText, EveryHighByteAsWindows1256) {
  // Python's cp1256 codec is an independent table of the code page.
  std::string expected = runPython(
      "import sys; sys.stdout.buffer.write(\"\\n\".join(bytes([b]).decode(\"cp1256\") for b in range(128, 256)).encode())");
  ASSERT_FALSE(expected.empty());
  std::string got;
  for (int b = 128; b < 256; ++b) {
    if (b > 128) got += '\n';
    got += decodeListText(std::string(1, static_cast<char>(b)));
  }
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace zozuv
