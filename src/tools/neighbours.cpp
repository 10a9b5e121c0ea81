#include "tools/neighbours.h"

#include <re2/re2.h>


namespace zozuv {

std::map<std::string, std::string> parseNeighbourLines(std::string_view text) {
  static const RE2 ipv4(R"((\d{1,3}(?:\.\d{1,3}){3}))");
  static const RE2 mac(R"(((?:[0-9a-fA-F]{2}[:-]){5}[0-9a-fA-F]{2}))");
  std::map<std::string, std::string> table;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    std::string addr, hw;
    if (!RE2::PartialMatch(line, ipv4, &addr) || !RE2::PartialMatch(line, mac, &hw)) continue;
    for (char& c : hw) {
      if (c == '-') c = ':';
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    if (hw == "FF:FF:FF:FF:FF:FF" || hw == "00:00:00:00:00:00") continue;
    table.emplace(std::move(addr), std::move(hw));
  }
  return table;
}

}  // namespace zozuv
