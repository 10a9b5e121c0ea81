#pragma once
// Text helpers for names and hosts typed by people: trimming of Unicode white space and
// cutting to a number of characters (code points) without splitting one.
#include <cstddef>
#include <string>
#include <string_view>

namespace zozuv {

// s without surrounding white space (ASCII blanks and the Unicode space characters).
std::string_view trimSpace(std::string_view s);

// The first n code points of the UTF-8 text s (all of s when it is shorter).
std::string firstChars(std::string_view s, std::size_t n);

}  // namespace zozuv
