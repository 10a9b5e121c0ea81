#pragma once
// Long texts for length limits, built from a letter that may take several bytes.
#include <string>

namespace zozuv {

inline std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace zozuv
