#pragma once
// Device identification: for one address that answered the scan's ping, asks NetBIOS, SNMP,
// multicast DNS, reverse DNS, SIP and six TCP ports at once. Every question has its own short
// time limit, so the whole identification ends within about 1.6 s; a question that fails
// leaves its fields empty.
#include <chrono>
#include <cstdint>
#include <string>

#include "jobs/cancel_signal.h"
#include "jobs/results.h"
#include "net/resolver.h"

namespace zozuv {

// How long each question may take.
inline constexpr std::chrono::milliseconds kReverseLookupLimit{1500};
inline constexpr std::chrono::milliseconds kSipTimeout{800};  // per attempt, two attempts
inline constexpr std::chrono::milliseconds kTcpOpenTimeout{600};

// True when a TCP connection to addr:port is made within 600 ms (it is closed at once).
bool tcpOpen(const IpAddress& addr, std::uint16_t port);

// Runs the eleven questions in parallel and returns when the last has ended. `signal` stops
// the SIP test from trying again; reverse look-ups go through `resolver`. An address that does
// not parse gives empty answers (every port tested false).
devInfo probeDevice(const std::string& address, const CancelSignal& signal, const Resolver& resolver = systemResolver());

}  // namespace zozuv
