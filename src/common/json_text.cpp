#include "common/json_text.h"

#include <charconv>
#include <cmath>

#include "common/utf8.h"

namespace zozuv {

void appendJsonNumber(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  if (x == std::trunc(x) && std::fabs(x) < 9007199254740992.0) {
    appendJsonInt(out, static_cast<std::int64_t>(x));
    return;
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
  out.append(buf, end);
}

void appendJsonInt(std::string& out, std::int64_t x) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
  out.append(buf, end);
}

void appendJsonThousandths(std::string& out, std::int64_t k) {
  if (k < 0) {
    out += '-';
    k = -k;
  }
  appendJsonInt(out, k / 1000);
  int frac = static_cast<int>(k % 1000);
  if (frac == 0) return;
  char digits[4] = {'.', static_cast<char>('0' + frac / 100), static_cast<char>('0' + frac / 10 % 10),
                    static_cast<char>('0' + frac % 10)};
  int len = 4;
  while (digits[len - 1] == '0') len--;
  out.append(digits, static_cast<std::size_t>(len));
}

void appendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      Utf8Char u = decodeUtf8(s, i);
      if (u.valid) {
        out.append(s.substr(i, u.len));
      } else {
        out += "\xEF\xBF\xBD";
      }
      i += u.len;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    i++;
  }
  out += '"';
}

}  // namespace zozuv
