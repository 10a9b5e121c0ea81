// The neighbour table from the kernel's own listing, /proc/<thread>/net/arp, read through the
// thread's entry so that it follows the network namespace of the calling thread.
#include <fstream>
#include <iterator>

#include "tools/neighbours.h"

namespace zozuv {

std::map<std::string, std::string> arpTable() {
  for (const char* path : {"/proc/thread-self/net/arp", "/proc/net/arp"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return parseNeighbourLines(text);
  }
  return {};
}

}  // namespace zozuv
