#include "storage/store.h"

#include <fmt/format.h>

namespace zozuv {

Result<std::unique_ptr<Store>> Store::open(const std::string& dir) {
  std::string d = dir.empty() ? "." : dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  if (auto st = makeFolders(d + "/samples", 0755); !st) return std::unexpected(st.error());
  return std::unique_ptr<Store>(new Store(std::move(d)));
}

Store::~Store() {
  std::lock_guard lock(mu_);
  closeAllLocked();
}

void Store::closeAllLocked() {
  files_.clear();
}

std::string Store::samplePath(std::string_view day, std::int64_t id) const {
  return fmt::format("{}/samples/{}/{}.bin", dir_, day, id);
}

}  // namespace zozuv
