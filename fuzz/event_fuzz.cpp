// One line of events.jsonl: decoding never crashes, and a decoded event survives being
// written and read again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "storage/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto ev = zozuv::decodeEvent(line);
  if (!ev) return 0;
  std::string once = zozuv::encodeEvent(*ev);
  auto again = zozuv::decodeEvent(once);
  if (!again || zozuv::encodeEvent(*again) != once) std::abort();
  return 0;
}
