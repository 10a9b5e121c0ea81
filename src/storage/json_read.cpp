#include "storage/json_read.h"

#include <fmt/format.h>
#include <limits>

namespace zozuv {
namespace {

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
