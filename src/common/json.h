#pragma once
// JSON as the program writes it: numbers in their shortest form, "<", ">" and "&" escaped
// as \u003c, \u003e, \u0026, and no NaN or infinity ever written as something else.
#include <nlohmann/json.hpp>
#include <string>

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

// False when any number inside is NaN or infinite (such a value has no JSON form).
bool allFinite(const json& v);
bool allFinite(const ojson& v);

}  // namespace zozuv
