#include "importers/preview.h"

#include <arpa/inet.h>
#include <re2/re2.h>

#include <optional>

#include "importers/host_text.h"
#include "monitor/monitor.h"
#include "common/text.h"

namespace zozuv {
namespace {

constexpr const char* kMsgBadHost = "آدرس نامعتبر";

std::string joined(const ListRow& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) out += ' ';
    out += cells[i];
  }
  return std::string(trimSpace(out));
}

struct Header {
  std::optional<std::size_t> hostCol, nameCol;
  std::size_t firstItemRow = 0;
};

Header findHeader(const ListRows& rows) {
  static const RE2 hostPattern("(?i)^(ip|ip ?address|address|host|hostname|آدرس|آی ?پی|ای ?پی|میزبان|دستگاه)");
  static const RE2 namePattern("(?i)^(name|title|description|نام|عنوان|توضیح)");
  Header h;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const ListRow& row = rows[r];
    bool blank = true;
    for (const auto& c : row) blank = blank && trimSpace(c).empty();
    if (blank) continue;
    std::string all = joined(row);
    if (all.starts_with("#") || all.starts_with("//")) continue;
    for (const auto& c : row)
      if (cellHasHost(c)) return h;  // no header: items start with the first row
    for (std::size_t i = 0; i < row.size(); ++i) {
      std::string cell(trimSpace(row[i]));
      if (!h.hostCol && RE2::PartialMatch(cell, hostPattern)) h.hostCol = i;
    }
    for (std::size_t i = 0; i < row.size(); ++i) {
      std::string cell(trimSpace(row[i]));
      if (i != h.hostCol && RE2::PartialMatch(cell, namePattern)) {
        h.nameCol = i;
        break;
      }
    }
    h.firstItemRow = r + 1;
    return h;
  }
  return h;
}

bool digitsAndDots(const std::string& s) {
  for (char c : s)
    if (c != '.' && (c < '0' || c > '9')) return false;
  return true;
}

bool validIPv4(const std::string& s) {
  unsigned char buf[4];
  return ::inet_pton(AF_INET, s.c_str(), buf) == 1;
}

// Host and name of a one-cell row: "Name (host)", or pieces of which the first host-like one
// is the host and the rest the name.
void fromOneCell(const std::string& cell, std::string& host, std::string& name) {
  if (splitNameAndHost(cell, name, host)) return;
  auto pieces = hostPieces(cell);
  if (pieces.empty()) {
    // Only separators: nothing to take a host from; shown as an invalid entry.
    host = cell;
    name.clear();
    return;
  }
  std::size_t at = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (looksHost(pieces[i])) {
      at = i;
      break;
    }
  }
  host = pieces[at];
  name.clear();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i == at) continue;
    if (!name.empty()) name += ' ';
    name += pieces[i];
  }
}

void fromCells(const ListRow& cells, const Header& h, std::string& host, std::string& name) {
  std::size_t at = 0;
  if (h.hostCol && *h.hostCol < cells.size() && !cells[*h.hostCol].empty()) {
    at = *h.hostCol;
  } else {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (looksHost(cells[i])) {
        at = i;
        break;
      }
    }
  }
  host = cells[at];
  if (h.nameCol && *h.nameCol < cells.size() && *h.nameCol != at) {
    name = cells[*h.nameCol];
    return;
  }
  name.clear();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i == at || cells[i].empty()) continue;
    if (!name.empty()) name += ' ';
    name += cells[i];
  }
}

}  // namespace

std::vector<ListItem> rowsToItems(const ListRows& rows, const std::set<std::string>& existing) {
  Header h = findHeader(rows);
  std::vector<ListItem> items;
  std::set<std::string> seen;
  for (std::size_t r = h.firstItemRow; r < rows.size() && items.size() < kMaxListItems; ++r) {
    ListRow cells;
    cells.reserve(rows[r].size());
    for (const auto& c : rows[r]) cells.push_back(cleanCell(c));
    std::string all = joined(cells);
    if (all.empty() || all.starts_with("#") || all.starts_with("//") || all.starts_with(";")) continue;

    ListItem item;
    item.line = static_cast<std::int64_t>(r + 1);
    std::string host, name;
    if (cells.size() == 1) fromOneCell(cells[0], host, name);
    else fromCells(cells, h, host, name);
    item.name = firstChars(persianLetters(name), 80);

    auto clean = cleanHost(host);
    if (!clean || (digitsAndDots(*clean) && !validIPv4(*clean))) {
      item.host = host;
      item.status = "invalid";
      item.error = kMsgBadHost;
    } else {
      item.host = *clean;
      std::string key = item.host;
      for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (existing.contains(key)) item.status = "exists";
      else if (!seen.insert(key).second) item.status = "dup";
      else item.status = "new";
    }
    items.push_back(std::move(item));
  }
  return items;
}

ojson listItemJson(const ListItem& item) {
  ojson j = ojson::object();
  j["line"] = item.line;
  j["host"] = item.host;
  j["name"] = item.name;
  j["status"] = item.status;
  if (!item.error.empty()) j["error"] = item.error;
  return j;
}

}  // namespace zozuv
