#include "importers/csv.h"

#include <array>
#include <cstddef>
#include <string>

#include "common/utf8.h"
#include "common/text.h"

namespace zozuv {
namespace {

// Blanks dropped at the start of a field: every Unicode white space.
std::size_t skipBlanks(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    Utf8Char u = decodeUtf8(s, i);
    if (!u.valid || !isUnicodeSpace(u.cp)) break;
    i += u.len;
  }
  return i;
}

}  // namespace

char chooseDelimiter(std::string_view text, bool csvName) {
  constexpr std::array<char, 3> kOrder{'\t', ';', ','};
  std::array<std::size_t, 3> counts{};
  std::size_t pos = 0;
  for (int lines = 0; lines < 20 && pos < text.size(); ++lines) {
    std::size_t lf = text.find('\n', pos);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // A comment line says nothing about the delimiter: "; spare" would otherwise make a plain
    // list a ";"-separated one, and its comments rows with an empty first cell.
    std::string_view t = trimSpace(line);
    if (t.starts_with("#") || t.starts_with("//") || t.starts_with(";")) continue;
    for (std::size_t k = 0; k < kOrder.size(); ++k)
      for (char c : line) counts[k] += c == kOrder[k];
  }
  char best = 0;
  std::size_t bestCount = 0;
  for (std::size_t k = 0; k < kOrder.size(); ++k) {
    if (counts[k] > bestCount) {
      best = kOrder[k];
      bestCount = counts[k];
    }
  }
  if (best == 0 && csvName) return ',';
  return best;
}

Result<ListRows> parseCSV(std::string_view text, char delim) {
  RowCollector rows;
  std::size_t pos = 0;
  // One physical line, its LF left out; false at the end of the text.
  auto nextLine = [&](std::string_view& line, bool& hadLF) {
    if (pos >= text.size()) return false;
    std::size_t lf = text.find('\n', pos);
    hadLF = lf != std::string_view::npos;
    std::size_t end = hadLF ? lf : text.size();
    line = text.substr(pos, end - pos);
    pos = hadLF ? lf + 1 : text.size();
    return true;
  };

  std::string_view line;
  bool hadLF = false;
  while (!rows.full() && nextLine(line, hadLF)) {
    if (line.empty()) continue;  // an empty line is no record
    ListRow record;
    std::string field;
    std::size_t i = 0;
    for (;;) {
      i = skipBlanks(line, i);
      if (i >= line.size() || line[i] != '"') {
        // An unquoted field runs to the delimiter or the end of the line.
        std::size_t d = line.find(delim, i);
        if (d == std::string_view::npos) {
          record.emplace_back(line.substr(i));
          break;
        }
        record.emplace_back(line.substr(i, d - i));
        i = d + 1;
        continue;
      }
      // A quoted field, which may run over several lines.
      field.clear();
      ++i;
      bool fieldDone = false, recordDone = false;
      while (!fieldDone) {
        std::size_t q = line.find('"', i);
        if (q == std::string_view::npos) {
          field.append(line.substr(i));
          if (hadLF) field += '\n';
          std::string_view more;
          bool moreLF = false;
          if (!hadLF || !nextLine(more, moreLF)) {
            // The text ends inside the quotes: the field is what was read.
            fieldDone = recordDone = true;
            break;
          }
          line = more;
          hadLF = moreLF;
          i = 0;
          continue;
        }
        field.append(line.substr(i, q - i));
        i = q + 1;
        if (i < line.size() && line[i] == '"') {
          field += '"';
          ++i;
        } else if (i < line.size() && line[i] == delim) {
          ++i;
          fieldDone = true;
        } else if (i >= line.size()) {
          fieldDone = recordDone = true;
        } else {
          field += '"';  // a stray quote inside quotes is kept
        }
      }
      record.push_back(std::move(field));
      if (recordDone) break;
    }
    rows.add(std::move(record));
  }
  return rows.take();
}

}  // namespace zozuv
