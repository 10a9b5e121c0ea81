#pragma once
// Turns what device identification gathered about one host into what the scan shows: the best
// name and where it came from, the MAC, its vendor, the kind of device ("virtual", "voip",
// "camera", "printer", "network", "pc", "mobile" or "unknown") and one information line.
#include <initializer_list>
#include <string_view>

#include "jobs/results.h"

namespace zozuv {

// The TCP ports that identification tests, in the order the information line lists them.
inline constexpr int kDevicePorts[] = {80, 554, 3389, 5060, 8291, 9100};

// True when `text` contains any of the words as a substring.
bool hasAny(std::string_view text, std::initializer_list<std::string_view> words);

// Fills result's Name and NameSrc (left alone when no probe found a name), MAC (the NetBIOS
// one when the result has none), Vendor, Kind and Info from dev and the vendor table. Safe to
// call again with a better MAC: everything is worked out afresh.
void classify(ipResult& result, const devInfo& dev);

}  // namespace zozuv
