#pragma once
// Small text helpers for what devices send: their bytes are data, whatever they contain.
#include <string>
#include <string_view>

namespace zozuv {

// The bytes with every invalid UTF-8 sequence removed (overlong forms, surrogates, values above
// U+10FFFF and cut-off sequences included).
std::string validUtf8(std::string_view bytes);

// Without white space (space, tab, CR, LF, VT, FF) at either end.
std::string trimBlanks(std::string_view s);

// ASCII letters lower-cased; every other byte unchanged.
std::string asciiLower(std::string_view s);

}  // namespace zozuv
