#pragma once
// Rows as the host-list readers give them: a list of rows, each a list of cell texts (rows may
// differ in length). RowCollector gathers them within a budget, so that no file a reader
// accepts can grow into memory without bound: a workbook part of a few kilobytes can name a
// cell in column GS on a million rows, or one long shared string in every cell.
#include <cstddef>
#include <string>
#include <vector>

namespace zozuv {

using ListRow = std::vector<std::string>;
using ListRows = std::vector<ListRow>;

class RowCollector {
 public:
  // Excel's own limit of rows per sheet; a list of at most 5000 hosts never comes near these.
  static constexpr std::size_t kMaxRows = 1048576;
  static constexpr std::size_t kMaxCells = 2097152;
  static constexpr std::size_t kMaxTextBytes = 64u << 20;

  // Adds a row; false (and the row is not kept) once the rows would pass a limit. The readers
  // stop there: the rows read so far stand, as later ones would lie far past the 5000 items
  // a preview holds.
  bool add(ListRow row);
  // Whether a row of this many cells and text bytes would still be taken; readers that build
  // a row from references (shared strings) ask before they copy.
  bool hasRoom(std::size_t cells, std::size_t bytes) const;
  bool full() const { return full_; }
  ListRows take() { return std::move(rows_); }

 private:
  ListRows rows_;
  std::size_t cells_ = 0;
  std::size_t bytes_ = 0;
  bool full_ = false;
};

}  // namespace zozuv
