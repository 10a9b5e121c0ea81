#include "importers/rows.h"

namespace zozuv {

bool RowCollector::add(ListRow row) {
  if (full_) return false;
  std::size_t bytes = 0;
  for (const auto& cell : row) bytes += cell.size();
  if (!hasRoom(row.size(), bytes)) {
    full_ = true;
    return false;
  }
  cells_ += row.size();
  bytes_ += bytes;
  rows_.push_back(std::move(row));
  return true;
}

bool RowCollector::hasRoom(std::size_t cells, std::size_t bytes) const {
  return !full_ && rows_.size() < kMaxRows && cells <= kMaxCells - cells_ && bytes <= kMaxTextBytes - bytes_;
}

}  // namespace zozuv
