#pragma once
// Host lists from Excel workbooks (.xlsx): the first sheet of the workbook as rows of cell
// texts, with shared strings (rich-text runs included) and inline strings resolved. Numbers
// come as written in the file. Parts are read only up to 50 MiB each.
#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "importers/rows.h"

namespace zozuv {

inline constexpr std::uint64_t kMaxWorkbookPart = 52428800;  // 50 MiB

// The rows of the workbook's first sheet, in document order; a cell at column C of a row
// comes at index 2, with empty cells before it. Cells beyond column GS (index 200) are left
// out. Reading stops quietly at RowCollector's limits.
Result<ListRows> readXLSX(std::string_view bytes);

}  // namespace zozuv
