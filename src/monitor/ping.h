#pragma once
// The ping probe: did the host answer within the time-out, and after how many ms? A lost
// probe is NaN, never an error. The echo itself goes through the ICMP engine of net/.
#include <string>
#include <string_view>
#include <vector>

#include "monitor/probe_slots.h"

namespace zozuv {

// Round-trip time in ms with three decimals (microsecond resolution), or NaN for no reply. Resolves through the name cache first.
double pingOnce(const std::string& host, int timeoutMs);

// pingOnce for every host, result i for hosts[i]: the hosts that the ICMP engines can reach
// are probed together from the calling thread (every request out at once), the others (the
// ping command) through slots.
std::vector<float> pingMany(const std::vector<std::string>& hosts, int timeoutMs, ProbeSlots& slots);

// The system's ping command, read by parsePingOutput (for IPv6-only hosts, or when no ICMP
// socket can be had).
double pingExec(const std::string& host, int timeoutMs);

// The time of the first line that holds "ttl" and "=12.3 ms" or "<1 ms"; NaN when none.
double parsePingOutput(std::string_view text);

}  // namespace zozuv
