#pragma once
// One probe of a route trace: an echo request with a chosen time-to-live, and who answered it
// (a router on the way, the target, or nobody). It goes through the ICMP engine when there is
// one, else through the system's ping command, whose output parseTTLProbe reads.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/icmp.h"
#include "net/ip_address.h"

namespace zozuv {

// One probe's result.
struct res {
  std::string ip;         // who answered; empty when nobody did
  double rtt = NAN;       // ms; not a number when unknown
  bool reached = false;   // the target itself answered
  bool ok = false;        // anybody answered
  std::string note;       // "unreachable" for a destination-unreachable answer
};

// One echo request with the given ttl (the hop limit for IPv6), waiting up to timeoutMs,
// through the process's ICMP engine of the address's family.
res probeTTL(const IpAddress& address, int ttl, int timeoutMs);

// The same through `engine`, which speaks the address's family; without one, through the ping
// command.
res probeTTL(IcmpEngine* engine, const IpAddress& address, int ttl, int timeoutMs);

// The same through the system's ping command; an answer whose time the output does not give
// gets the command's run time in whole ms, at least 1. A command that cannot run is a lost
// probe.
res probeTTLExec(const std::string& address, int ttl, int timeoutMs);

// Reads the output of one ping (Linux iputils or Windows wording) for the address pinged: a
// reply from the target, a time-exceeded or unreachable report naming its sender, or nothing.
res parseTTLProbe(std::string_view output, const std::string& address);

}  // namespace zozuv
