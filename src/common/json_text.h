#pragma once
// JSON written straight into text, for replies too large to build as a json value first
// (the dashboard with a thousand targets). Same form as dumpJson: shortest numbers, "<", ">"
// and "&" escaped, invalid UTF-8 replaced by U+FFFD; NaN and infinity come out as null. A
// rare number that dumpJson writes with one digit more (its search for the shortest digits
// can stop one short) comes out here truly shortest: the same value either way.
#include <cstdint>
#include <string>
#include <string_view>

namespace zozuv {

void appendJsonNumber(std::string& out, double x);
void appendJsonInt(std::string& out, std::int64_t x);
// k / 1000 in the same shortest form as appendJsonNumber(k / 1000.0), written without the
// general float formatting; for |k| below 10^15.
void appendJsonThousandths(std::string& out, std::int64_t k);
void appendJsonString(std::string& out, std::string_view s);

}  // namespace zozuv
