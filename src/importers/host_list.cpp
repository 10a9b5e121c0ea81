#include "importers/host_list.h"

#include "importers/csv.h"
#include "importers/text_encoding.h"
#include "importers/xlsx.h"

namespace zozuv {
namespace {

constexpr const char* kMsgOldExcel =
    "فایل اکسل قدیمی (xls) پشتیبانی نمیشود؛ در اکسل با Save As به شکل xlsx یا CSV UTF-8 ذخیره کنید";

// CR LF and lone CR become LF.
std::string unixLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

// Every line, empty ones included, a row of one cell.
ListRows lineRows(std::string_view text) {
  RowCollector rows;
  std::size_t pos = 0;
  for (;;) {
    std::size_t lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    if (!rows.add(ListRow{std::string(line)}) || lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return rows.take();
}

}  // namespace

std::string listExtension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return {};
  std::string ext(name.substr(dot));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

Result<ListRows> readRows(std::string_view name, std::string_view bytes) {
  std::string ext = listExtension(name);
  if (bytes.starts_with(std::string_view("PK\x03\x04", 4)) || ext == ".xlsx") return readXLSX(bytes);
  if (ext == ".xls" || bytes.starts_with("\xD0\xCF\x11\xE0")) return fail(kMsgOldExcel);

  std::string text = unixLines(decodeListText(bytes));
  char delim = chooseDelimiter(text, ext == ".csv");
  if (delim == 0) return lineRows(text);
  auto rows = parseCSV(text, delim);
  if (!rows) return fail("خواندن CSV ناموفق بود: " + rows.error().text);
  return rows;
}

}  // namespace zozuv
