#pragma once
// The preview of a host list: every entry of the rows as a candidate target with its host,
// name and status (new, already monitored, duplicate in the file, invalid), for the user to
// review before the new ones are added.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "importers/rows.h"

namespace zozuv {

inline constexpr std::size_t kMaxListItems = 5000;

struct ListItem {
  std::int64_t line = 0;  // 1-based position of its row among the rows read
  std::string host;       // normalised; as found when invalid
  std::string name;       // Persian letter forms, at most 80 characters
  std::string status;     // "new", "exists", "dup" or "invalid"
  std::string error;      // "آدرس نامعتبر" for invalid items, else empty
};

// The candidates of the rows (at most 5000). A first row without any host is a header whose
// cells name the host and name columns; rows that are blank or start with "#", "//" or ";"
// give no item but keep their line. `existing` holds the monitored hosts in lower case.
std::vector<ListItem> rowsToItems(const ListRows& rows, const std::set<std::string>& existing);

// {"line", "host", "name", "status"} and "error" when it is not empty.
ojson listItemJson(const ListItem& item);

}  // namespace zozuv
