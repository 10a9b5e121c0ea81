#pragma once
// The text of MultiPing's files: a workspace is UTF-16LE (with its byte-order mark), UTF-8
// (with or without one) or any 8-bit encoding; the texts of a data file are UTF-8 or 8-bit.
// Bytes that are not valid UTF-8 are taken as Latin-1, so every file reads as some text.
#include <string>
#include <string_view>

namespace zozuv {

// The bytes as UTF-8 text: unchanged when they are valid UTF-8, else each byte as the Latin-1
// code point of its value.
std::string latinIfInvalid(std::string_view bytes);

// A whole workspace as UTF-8 text: after FF FE as UTF-16LE (an unpaired surrogate becomes
// U+FFFD, an odd last byte is dropped), after EF BB BF or without a mark by latinIfInvalid.
std::string decodeText(std::string_view bytes);

}  // namespace zozuv
