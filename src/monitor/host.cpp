// Readers of values that come from the page: hosts, numbers and flags.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <re2/re2.h>

#include "monitor/monitor.h"
#include "common/text.h"
#include "net/ip_address.h"

namespace zozuv {
namespace {

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A whole decimal (or hexadecimal, inf, nan) float; overflow is a failure, underflow is not.
std::optional<double> parseFloat(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && body[0] == '+') {
    body.remove_prefix(1);
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) return std::nullopt;
  }
  if (body.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    std::string copy(body);
    v = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v)) return std::nullopt;
    return v;
  }
  if (ec != std::errc()) return std::nullopt;
  return v;
}

}  // namespace

bool toBool(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    return !(s.empty() || s == "0" || s == "false");
  }
  return false;
}

Result<double> toNumber(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (auto n = parseFloat(trimSpace(s))) return *n;
    return fail("مقدار نامعتبر: " + firstChars(s, 20));
  }
  return fail("مقدار نامعتبر");
}

Result<std::string> cleanHost(const std::string& text) {
  static const RE2 valid("^[A-Za-z0-9][A-Za-z0-9.\\-:_]{0,252}$");
  std::string_view s = trimSpace(text);
  if (startsWithNoCase(s, "http://")) s.remove_prefix(7);
  if (startsWithNoCase(s, "https://")) s.remove_prefix(8);
  if (auto slash = s.find('/'); slash != std::string_view::npos) s = s.substr(0, slash);
  // An IPv6 literal, also one in brackets as a URL writes it ("[::1]"), stands as it is,
  // without the brackets: the names' rule would refuse one that starts with a colon.
  if (auto literal = IpAddress::parse(s); literal && literal->isV6()) return literal->text();
  if (!RE2::FullMatch(s, valid)) return fail("آدرس نامعتبر است: «" + firstChars(s, 60) + "»");
  return std::string(s);
}

}  // namespace zozuv
