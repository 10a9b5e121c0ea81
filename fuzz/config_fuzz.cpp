// config.json as a user or a torn write may leave it: decoding never crashes, and whatever
// decodes is written back in a form that decodes to the same configuration.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "storage/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cf = zozuv::decodeConfig(text);
  if (!cf) return 0;
  std::string once = zozuv::encodeConfig(*cf);
  auto again = zozuv::decodeConfig(once);
  if (!again || zozuv::encodeConfig(*again) != once) std::abort();
  return 0;
}
