#pragma once
// Host lists as delimited text: the choice of the delimiter from the first lines and a CSV
// reader in the lenient form that spreadsheets' exports need (RFC 4180 quoting, rows of any
// length, a stray quote taken as an ordinary character, blanks at the start of a field
// dropped, empty lines skipped).
#include <string_view>

#include "common/error.h"
#include "importers/rows.h"

namespace zozuv {

// The delimiter of a list whose lines are given: among tab, ";" and "," the one counted most
// often in the first 20 lines (the earlier one of that order winning a tie), or, when none
// occurs, "," for a file named *.csv and '\0' (no delimiter: one cell per line) otherwise.
// Comment lines (starting with "#", "//" or ";") among them are not counted.
char chooseDelimiter(std::string_view text, bool csvName);

// The rows of CSV text whose line ends are LF. Reading stops quietly at RowCollector's
// limits. The reader is lenient enough that no text fails, but its interface keeps the error.
Result<ListRows> parseCSV(std::string_view text, char delimiter);

}  // namespace zozuv
