#pragma once
// Text helpers for names and hosts typed by people: trimming of Unicode white space and
// cutting to a number of characters (code points) without splitting one.
#include <cstddef>
#include <string>
#include <string_view>

namespace zozuv {

// s without surrounding white space (the blanks of isUnicodeSpace). Bytes that are not valid
// UTF-8 are never blanks; they stay as they are.
std::string_view trimSpace(std::string_view s);

// The first n characters of the UTF-8 text s (all of s when it is shorter). An invalid
// sequence counts as the one character (U+FFFD) that it becomes when written out.
std::string firstChars(std::string_view s, std::size_t n);

}  // namespace zozuv
