#pragma once
// A host-list file as rows: an Excel workbook, CSV or TSV text in any common encoding, or a
// plain list with one entry per line. The reader is chosen by the file's signature and the
// extension of its name.
#include <string>
#include <string_view>

#include "common/error.h"
#include "importers/rows.h"

namespace zozuv {

// The extension of a file name: from its last "." to the end, lower-cased; empty when there
// is no "." or a "/" follows it.
std::string listExtension(std::string_view name);

// The rows of the file: a ZIP archive or a *.xlsx name as a workbook; an old binary Excel file
// (*.xls or its signature) refused; otherwise text, decoded, split into lines and read as CSV
// with the delimiter of its first lines, or as one cell per line when it has none. Errors
// carry the user's message.
Result<ListRows> readRows(std::string_view name, std::string_view bytes);

}  // namespace zozuv
