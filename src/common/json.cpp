#include "common/json.h"

#include <cmath>

namespace zozuv {
namespace {

template <class J>
J shortest(double x) {
  // Whole numbers within the exact range of a double are written as integers.
  if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 9007199254740992.0) {
    return J(static_cast<std::int64_t>(x));
  }
  return J(x);
}

std::string escapeHtmlChars(std::string s) {
  // These three bytes only ever occur inside strings of a JSON text, so a plain pass is safe.
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

template <class J>
bool finiteWalk(const J& v) {
  if (v.is_number_float()) return std::isfinite(v.template get<double>());
  if (v.is_array() || v.is_object()) {
    for (const auto& e : v) {
      if (!finiteWalk(e)) return false;
    }
  }
  return true;
}

}  // namespace

json num(double x) { return shortest<json>(x); }
ojson onum(double x) { return shortest<ojson>(x); }
json numOrNull(double x) { return std::isnan(x) ? json(nullptr) : num(x); }
ojson onumOrNull(double x) { return std::isnan(x) ? ojson(nullptr) : onum(x); }

std::string dumpJson(const json& v, int indent) {
  return escapeHtmlChars(v.dump(indent, ' ', false, json::error_handler_t::replace));
}
std::string dumpJson(const ojson& v, int indent) {
  return escapeHtmlChars(v.dump(indent, ' ', false, ojson::error_handler_t::replace));
}

bool nestedDeeperThan(std::string_view text, int depth) {
  int level = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        i++;  // the escaped character cannot end the string
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++level > depth) return true;
    } else if (c == ']' || c == '}') {
      level--;
    }
  }
  return false;
}

bool allFinite(const json& v) { return finiteWalk(v); }
bool allFinite(const ojson& v) { return finiteWalk(v); }

}  // namespace zozuv
