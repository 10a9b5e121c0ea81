#include "storage/json_read.h"

#include <fmt/format.h>
#include <limits>

namespace zozuv {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t utf8Length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

const char* typeName(const ojson& v) { return v.type_name(); }

Error wrongType(const char* key, const ojson& v, const char* want) {
  return Error{fmt::format("member \"{}\": a {} where {} belongs", key, typeName(v), want)};
}

Result<std::int64_t> asInt(const ojson& v, const char* key) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    return std::unexpected(Error{fmt::format("member \"{}\": number out of range", key)});
  }
  return std::unexpected(wrongType(key, v, "an integer"));
}

Result<std::string> asString(const ojson& v, const char* key) {
  if (!v.is_string()) return std::unexpected(wrongType(key, v, "a string"));
  return v.get<std::string>();
}

Result<double> asNumber(const ojson& v, const char* key) {
  if (!v.is_number()) return std::unexpected(wrongType(key, v, "a number"));
  return v.get<double>();
}

Result<bool> asBool(const ojson& v, const char* key) {
  if (!v.is_boolean()) return std::unexpected(wrongType(key, v, "true or false"));
  return v.get<bool>();
}

// The member, or nullptr when it is missing or null.
const ojson* member(const ojson& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

template <class T>
using Reader = Result<T> (*)(const ojson&, const char*);

template <class T>
Status readWith(const ojson& obj, const char* key, T& out, Reader<T> as) {
  const ojson* v = member(obj, key);
  if (!v) return {};
  auto r = as(*v, key);
  if (!r) return std::unexpected(r.error());
  out = std::move(*r);
  return {};
}

// A null element reads as the element's zero value, as a missing member does.
template <class T>
Status readListWith(const ojson& obj, const char* key, std::vector<T>& out, Reader<T> as) {
  const ojson* v = member(obj, key);
  if (!v) return {};
  if (!v->is_array()) return std::unexpected(wrongType(key, *v, "a list"));
  out.clear();
  for (const auto& e : *v) {
    if (e.is_null()) {
      out.emplace_back();
      continue;
    }
    auto r = as(e, key);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return {};
}

}  // namespace

std::string repairUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t n = utf8Length(text, i);
    if (n == 0) break;
    i += n;
  }
  if (i == text.size()) return std::string(text);
  std::string out(text.substr(0, i));
  out.reserve(text.size() + 16);
  while (i < text.size()) {
    size_t n = utf8Length(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

Result<ojson> parseJson(std::string_view text) {
  // Deeper nesting than any file of ours holds would exhaust the stack once written again.
  if (nestedDeeperThan(text, kMaxJsonDepth)) return fail("invalid JSON: nested too deeply");
  std::string clean = repairUtf8(text);
  ojson v = ojson::parse(clean, nullptr, false);
  if (v.is_discarded()) return fail("invalid JSON");
  return v;
}

Status expectObject(const ojson& v, const char* what) {
  if (v.is_object() || v.is_null()) return {};
  return std::unexpected(wrongType(what, v, "an object"));
}

Status readMember(const ojson& obj, const char* key, std::int64_t& out) { return readWith(obj, key, out, asInt); }
Status readMember(const ojson& obj, const char* key, double& out) { return readWith(obj, key, out, asNumber); }
Status readMember(const ojson& obj, const char* key, bool& out) { return readWith(obj, key, out, asBool); }
Status readMember(const ojson& obj, const char* key, std::string& out) { return readWith(obj, key, out, asString); }

Status readMember(const ojson& obj, const char* key, std::vector<std::string>& out) {
  return readListWith(obj, key, out, asString);
}

Status readMember(const ojson& obj, const char* key, std::vector<std::int64_t>& out) {
  return readListWith(obj, key, out, asInt);
}

Result<const ojson*> memberObject(const ojson& obj, const char* key) {
  const ojson* v = member(obj, key);
  if (!v) return nullptr;
  if (!v->is_object()) return std::unexpected(wrongType(key, *v, "an object"));
  return v;
}

}  // namespace zozuv
