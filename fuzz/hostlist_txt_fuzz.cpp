// A host-list text file (any encoding, with or without a delimiter) through the preview:
// decoding gives valid UTF-8, reading never fails for text, and the items keep their promises.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "common/json.h"
#include "importers/host_list.h"
#include "importers/preview.h"
#include "importers/text_encoding.h"
#include "common/utf8.h"

namespace {

void check(std::string_view name, std::string_view bytes) {
  auto rows = zozuv::readRows(name, bytes);
  bool binary = bytes.starts_with(std::string_view("PK\x03\x04", 4)) || bytes.starts_with("\xD0\xCF\x11\xE0");
  if (!rows) {
    if (!binary) std::abort();  // text never fails
    return;
  }
  auto items = zozuv::rowsToItems(*rows, {"127.0.0.1", "router.lan"});
  if (items.size() > zozuv::kMaxListItems) std::abort();
  std::int64_t last = 0;
  for (const auto& it : items) {
    if (it.line <= last || it.line > static_cast<std::int64_t>(rows->size())) std::abort();
    last = it.line;
    bool invalid = it.status == "invalid";
    if (!invalid && it.status != "new" && it.status != "exists" && it.status != "dup") std::abort();
    if (invalid != !it.error.empty()) std::abort();
    (void)zozuv::dumpJson(zozuv::listItemJson(it));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string text = zozuv::decodeListText(bytes);
  if (zozuv::repairUtf8(text) != text) std::abort();
  check("hosts.txt", bytes);
  return 0;
}
