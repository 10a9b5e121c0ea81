#pragma once
// Small text helpers for what devices send: their bytes are data, whatever they contain.
#include <string>
#include <string_view>

#include "common/text.h"

namespace zozuv {

// The bytes with every invalid UTF-8 sequence removed (overlong forms, surrogates, values above
// U+10FFFF and cut-off sequences included).
std::string validUtf8(std::string_view bytes);

}  // namespace zozuv
