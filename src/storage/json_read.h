#pragma once
// Strict reading of the data folder's JSON into records: a member of the wrong type is an
// error, a missing or null member leaves the field at its zero value, unknown members are
// ignored. Whole numbers go only into integer fields (2.5 or 2.0 there is an error).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/utf8.h"

namespace zozuv {

// Parses text after replacing byte sequences that are not UTF-8 with U+FFFD (repairUtf8), so
// that a file saved by an editor in another encoding loses only those characters, not the
// whole file. Nesting deeper than kMaxJsonDepth is an error.
Result<ojson> parseJson(std::string_view text);

Status readMember(const ojson& obj, const char* key, std::int64_t& out);
Status readMember(const ojson& obj, const char* key, double& out);
Status readMember(const ojson& obj, const char* key, bool& out);
Status readMember(const ojson& obj, const char* key, std::string& out);
Status readMember(const ojson& obj, const char* key, std::vector<std::string>& out);
Status readMember(const ojson& obj, const char* key, std::vector<std::int64_t>& out);

// The member as an object to read further, or nullptr when missing or null.
Result<const ojson*> memberObject(const ojson& obj, const char* key);

// Checks that v is an object (or null, which reads as all zero values).
Status expectObject(const ojson& v, const char* what);

// Reads members one after another and keeps the first error; later reads do nothing after it.
//   MemberReader r{obj};  r("id", t.id)("name", t.name);  return r.status;
struct MemberReader {
  const ojson& obj;
  Status status{};
  template <class T>
  MemberReader& operator()(const char* key, T& field) {
    if (status) status = readMember(obj, key, field);
    return *this;
  }
};

}  // namespace zozuv
