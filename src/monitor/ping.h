#pragma once
// The ping probe: did the host answer within the time-out, and after how many ms? A lost
// probe is NaN, never an error. The echo itself goes through the ICMP engine of net/.
#include <string>
#include <string_view>

namespace zozuv {

// Round-trip time in ms with three decimals (microsecond resolution), or NaN for no reply. Resolves through the name cache first.
double pingOnce(const std::string& host, int timeoutMs);

// The system's ping command, read by parsePingOutput (for IPv6-only hosts, or when no ICMP
// socket can be had).
double pingExec(const std::string& host, int timeoutMs);

// The time of the first line that holds "ttl" and "=12.3 ms" or "<1 ms"; NaN when none.
double parsePingOutput(std::string_view text);

}  // namespace zozuv
