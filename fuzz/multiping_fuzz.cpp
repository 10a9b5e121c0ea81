// Any upload to the MultiPing import, as both readers see it: neither crashes, and what they
// accept holds to the promises the import relies on (times that are numbers, values inside
// the time table, hosts that are text).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/utf8.h"
#include "importers/mpdata.h"
#include "importers/mws.h"

namespace {

bool validText(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    zozuv::Utf8Char c = zozuv::decodeUtf8(s, i);
    if (!c.valid) return false;
    i += c.len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A smaller cap than the program's keeps each run short; the reading is the same.
  if (auto d = zozuv::parseMPData(bytes, 16u << 20)) {
    if (d->Times.empty() || d->Hosts.empty() || d->Hosts.size() > 100000) std::abort();
    for (double t : d->Times) {
      if (!std::isfinite(t)) std::abort();
    }
    for (const auto& h : d->Hosts) {
      if (h.Start < 0 || static_cast<std::uint64_t>(h.Start) + h.Vals.size() > d->Times.size()) std::abort();
      if (!validText(h.IP) || !validText(h.Desc) || h.IP.size() > 255 * 2) std::abort();
    }
  }
  if (auto w = zozuv::parseMWS(bytes)) {
    if (w->Targets.empty()) std::abort();
    for (const auto& t : w->Targets) {
      if (t.host.empty() || !validText(t.host) || !validText(t.name)) std::abort();
    }
  }
  return 0;
}
