// An Excel workbook through the reader and the preview: no input crashes or runs away, and the
// rows keep to the columns the reader promises.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "importers/preview.h"
#include "importers/xlsx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto rows = zozuv::readXLSX(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!rows) return 0;
  if (rows->size() > zozuv::RowCollector::kMaxRows) std::abort();
  for (const auto& row : *rows)
    if (row.size() > 201) std::abort();
  auto items = zozuv::rowsToItems(*rows, {});
  if (items.size() > zozuv::kMaxListItems) std::abort();
  return 0;
}
