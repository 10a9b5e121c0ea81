#pragma once
// Archives as an independent reader sees them: Python's zipfile under Debian's python3 lists
// the entries (name, method, date, bytes) and checks every CRC; `unzip -t` tests the whole
// file. Also the writing of crafted archives with Python, for the restore's refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/json.h"
#include "os/process.h"

namespace zozuv::testing {

struct ZipEntry {
  std::string name;
  int method = -1;         // 8 = deflate
  std::vector<int> date;   // year, month, day, hour, minute, second (local, DOS precision)
  std::string data;
};

struct ZipListing {
  bool readable = false;
  std::string error;        // why Python could not read it
  std::string badEntry;     // the first entry whose CRC fails, empty when all pass
  std::vector<ZipEntry> entries;
};

inline ZipListing pythonZip(const std::string& path) {
  static const char* script = R"(
import sys, zipfile, json, base64
try:
    z = zipfile.ZipFile(sys.argv[1])
    bad = z.testzip() or ""
    out = {"ok": True, "bad": bad, "entries": [
        {"name": i.filename, "method": i.compress_type, "date": list(i.date_time),
         "data": base64.b64encode(z.read(i)).decode()} for i in z.infolist()]}
except Exception as e:
    out = {"ok": False, "error": str(e)}
print(json.dumps(out))
)";
  ZipListing l;
  auto run = runWithTimeout({"/usr/bin/python3", "-c", script, path}, std::chrono::minutes(5));
  json j = json::parse(run.out, nullptr, false);
  if (!j.is_object()) {
    l.error = "python: " + run.out;
    return l;
  }
  l.readable = j.value("ok", false);
  l.error = j.value("error", "");
  l.badEntry = j.value("bad", "");
  for (const auto& e : j.value("entries", json::array())) {
    l.entries.push_back({e["name"].get<std::string>(), e["method"].get<int>(), e["date"].get<std::vector<int>>(),
                         decodeBase64(e["data"].get<std::string>()).value_or("?")});
  }
  return l;
}

// `unzip -t -q` of the file: empty when it passes, else what unzip said.
inline std::string unzipTest(const std::string& path) {
  ChildOptions o;
  o.errors = ChildErrors::merge;
  auto run = runChild({"unzip", "-t", "-q", path}, std::chrono::minutes(5), o);
  if (!run.error && run.exitStatus == 0) return "";
  return run.out.empty() ? "unzip failed" : run.out;
}

// Writes a ZIP with Python: entries as (name, bytes) in order, deflated.
inline void pythonWriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  json list = json::array();
  for (const auto& [name, data] : entries) list.push_back({name, encodeBase64(data)});
  static const char* script = R"(
import sys, zipfile, json, base64
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in json.loads(sys.stdin.read()):
        z.writestr(zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0)), base64.b64decode(data), zipfile.ZIP_DEFLATED)
)";
  ChildOptions o;
  o.input = list.dump();
  o.errors = ChildErrors::merge;
  auto run = runChild({"/usr/bin/python3", "-c", script, path}, std::chrono::minutes(5), o);
  ASSERT_FALSE(run.error) << run.error->text << ": " << run.out;
}

}  // namespace zozuv::testing
