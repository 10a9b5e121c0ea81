#pragma once
// UDP service probes: a small request per port that a real service of that port answers (a DNS
// query to 53, an SNMP request to 161, SIP OPTIONS to 5060, ...), sent from a connected socket
// so that an ICMP port-unreachable answer reads as "closed". Used by the port scan and by the
// SIP test of device identification.
#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"
#include "jobs/cancel_signal.h"

namespace zozuv {

// The request bytes for a destination port; `host` is the target as text, already in square
// brackets when it is an IPv6 address (SSDP and SIP name it). Ports without a request of their
// own get CR LF.
std::string udpProbe(int port, std::string_view host);

// Asks host:port (an IP address literal) with udpProbe's request, up to 2 attempts of `timeout`
// each: 1 when a datagram came back, 0 when the port refused (ICMP port unreachable), -1 for
// silence, any other error, an unusable host, or a raised `signal` (tested before each attempt
// and while waiting).
int udpCheck(const std::string& host, int port, std::chrono::milliseconds timeout, const CancelSignal& signal);

// True when a failed UDP exchange means that nothing listens on the port (the system's refusal
// or reset, in its words or Windows'); false for a time-out.
bool udpRefused(const Error& err);

}  // namespace zozuv
