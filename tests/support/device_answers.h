#pragma once
// Answers that devices give to identification, built the way the real senders build them,
// for the small UDP services of scan tests.
#include <string>

namespace zozuv {

// A NetBIOS node status answer to `request` (its transaction id is kept) naming `name` as the
// computer and `group` as the workgroup, with the MAC's 6 bytes and 40 more statistics bytes
// after the name table, as Windows sends it. Empty for a request too short to answer.
inline std::string netbiosAnswer(const std::string& request, std::string name, std::string group,
                                 const std::string& mac6) {
  if (request.size() < 12) return {};
  std::string a = request.substr(0, 2) + std::string("\x84\x00\x00\x00\x00\x01\x00\x00\x00\x00", 10);
  a += "\x20" "CK" + std::string(30, 'A') + std::string(1, '\0');
  a += std::string("\x00\x21\x00\x01\x00\x00\x00\x00\x00\x41", 10);
  a += '\x03';
  auto entry = [](std::string n, char type, bool isGroup) {
    n.resize(15, ' ');
    return n + type + (isGroup ? '\x84' : '\x04') + '\0';
  };
  a += entry(name, '\0', false) + entry(group, '\0', true) + entry(name, '\x20', false);
  return a + mac6 + std::string(40, '\0');
}

// An mDNS answer to `query`: the question repeated and one PTR record naming `target`, given
// as its labels' bytes ("\x02pc\x05local"). Empty for a query too short to answer.
inline std::string mdnsPtrAnswer(const std::string& query, const std::string& targetLabels) {
  if (query.size() < 17) return {};
  std::string a = query.substr(0, 2) + std::string("\x84\x00\x00\x01\x00\x01\x00\x00\x00\x00", 10);
  a += query.substr(12);
  std::string target = targetLabels + std::string(1, '\0');
  a += std::string("\xc0\x0c\x00\x0c\x00\x01\x00\x00\x00\x78\x00", 11);
  a += static_cast<char>(target.size());
  return a + target;
}

}  // namespace zozuv
