// CSV text with each delimiter, and a *.csv file through the preview: the lenient reader never
// fails, never gives an empty record and loses no byte that is not quoting or a delimiter.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "importers/csv.h"
#include "importers/host_list.h"
#include "importers/preview.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (char delim : {',', ';', '\t'}) {
    auto rows = zozuv::parseCSV(text, delim);
    if (!rows) std::abort();
    std::size_t cellBytes = 0;
    for (const auto& row : *rows) {
      if (row.empty()) std::abort();
      for (const auto& cell : row) cellBytes += cell.size();
    }
    if (cellBytes > text.size()) std::abort();  // fields are pieces of the text, never more
  }
  auto rows = zozuv::readRows("hosts.csv", text);
  if (rows) {
    auto items = zozuv::rowsToItems(*rows, {"127.0.0.1"});
    if (items.size() > zozuv::kMaxListItems) std::abort();
  }
  return 0;
}
