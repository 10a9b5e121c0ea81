#pragma once
// The two downloadable host-list templates, CSV and Excel, with the same six rows: a header
// ("IP یا آدرس", "نام دستگاه (اختیاری)") and five example hosts with names.
#include <string>
#include <string_view>

namespace zozuv {

// A UTF-8 byte order mark, then the rows as CSV with "," and CR LF.
std::string templateCSV();

// An Excel workbook (a deflated ZIP) of one sheet "Devices": the header row bold white on
// blue and frozen, columns A and B 24 and 32 wide, inline-string cells. The same bytes every
// time.
std::string templateXLSX();

// The text as XML character data: "&", "<", ">", both quotes, tab, LF and CR as references,
// characters that XML does not allow (and invalid UTF-8) as U+FFFD.
std::string xmlEsc(std::string_view text);

}  // namespace zozuv
