#pragma once
// Text helpers: trimming of Unicode white space and cutting to a number of characters (code
// points) without splitting one, for names and hosts typed by people; ASCII trimming and lower
// case for protocol words, where other bytes are data.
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

// Whether c is ASCII white space: space, tab, CR, LF, VT or FF.
bool isAsciiBlank(char c);

// Without ASCII white space (space, tab, CR, LF, VT, FF) at either end.
std::string trimBlanks(std::string_view s);

// ASCII letters lower-cased; every other byte unchanged.
std::string asciiLower(std::string_view s);

// ASCII letters upper-cased; every other byte unchanged.
std::string asciiUpper(std::string_view s);

}  // namespace zozuv
