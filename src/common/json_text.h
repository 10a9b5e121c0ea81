#pragma once
// JSON written straight into text, for replies too large to build as a json value first
// (the dashboard with a thousand targets). Same form as dumpJson: shortest numbers, "<", ">"
// and "&" escaped, invalid UTF-8 replaced by U+FFFD; NaN and infinity come out as null.
#include <cstdint>
#include <string>
#include <string_view>

namespace zozuv {

void appendJsonNumber(std::string& out, double x);
void appendJsonInt(std::string& out, std::int64_t x);
void appendJsonString(std::string& out, std::string_view s);

}  // namespace zozuv
