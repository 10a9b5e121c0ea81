#pragma once
// JSON as the program writes it: numbers in their shortest form, "<", ">" and "&" escaped
// as \u003c, \u003e, \u0026, and no NaN or infinity ever written as something else.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zozuv {

using json = nlohmann::json;                 // object members in ascending key order
using ojson = nlohmann::ordered_json;        // object members in insertion order

// A float as JSON in its shortest form: whole numbers without ".0" (1734170000, 0, 3).
json num(double x);
ojson onum(double x);

// A float, or null when it is NaN (a missing value).
json numOrNull(double x);
ojson onumOrNull(double x);

// Compact when indent < 0, else indented by that many blanks per level.
std::string dumpJson(const json& v, int indent = -1);
std::string dumpJson(const ojson& v, int indent = -1);

// Nesting that decoded input may have: far more than any real body or file needs, and far
// less than the levels at which writing, copying or walking a value would exhaust the stack.
inline constexpr int kMaxJsonDepth = 256;

// True when the JSON text nests arrays and objects more than `depth` levels deep. Brackets
// inside strings do not count; the text is only scanned, not decoded, so this is the check to
// make before decoding anything from outside.
bool nestedDeeperThan(std::string_view text, int depth);

// False when any number inside is NaN or infinite (such a value has no JSON form).
bool allFinite(const json& v);
bool allFinite(const ojson& v);

}  // namespace zozuv
