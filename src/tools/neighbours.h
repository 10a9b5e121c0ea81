#pragma once
// The system's neighbour (ARP) table: which MAC answered for which IPv4 address. The pings of
// an IP scan fill it, so it gives the MAC of every host on the local segment that answered.
#include <map>
#include <string>
#include <string_view>

namespace zozuv {

// Address text -> MAC "AA:BB:CC:DD:EE:FF". Reads a table listing line by line: the first IPv4
// address and the first MAC of each line ("-" or ":" between the pairs); lines lacking either,
// and the MACs FF:FF:FF:FF:FF:FF and 00:00:00:00:00:00 (incomplete entries), are skipped; the
// first line for an address wins.
std::map<std::string, std::string> parseNeighbourLines(std::string_view text);

// The kernel's table as the calling thread's network namespace sees it; empty when it cannot
// be read.
std::map<std::string, std::string> arpTable();

}  // namespace zozuv
