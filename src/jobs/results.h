#pragma once
// The records that network-tool jobs collect and the page reads back: hosts found by an IP
// scan, hops of a route trace and open ports of a port scan. The tools fill them; the job
// registry keeps them and writes them as JSON.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace zozuv {

// The raw answers that device identification gathered for one host, kept with its ipResult so
// that the result can be classified again once the ARP table gives a better MAC.
struct devInfo {
  std::string nbName;        // NetBIOS computer name
  std::string nbGroup;       // NetBIOS workgroup or domain
  std::string nbMAC;         // MAC from the NetBIOS answer, "AA:BB:..."; empty if none
  std::string snmpName;      // sysName.0
  std::string snmpDescr;     // sysDescr.0
  std::string mdns;          // multicast-DNS name without ".local"
  std::string dns;           // reverse-DNS name
  bool sip = false;          // answered SIP OPTIONS on UDP 5060
  std::map<int, bool> ports;  // TCP connect result per tested port
};

// One address that answered an IP scan's ping.
struct ipResult {
  std::string IP;       // dotted form
  double RTT = 0;       // ms
  std::string Name;
  std::string NameSrc;  // "NetBIOS", "SNMP", "mDNS" or "DNS"; empty when there is no name
  std::string MAC;      // "AA:BB:CC:DD:EE:FF"; empty if unknown
  std::string Vendor;
  std::string Kind;
  std::string Info;
  std::uint32_t key = 0;  // the address as a number, first octet most significant
  devInfo dev;

  // "ip", "rtt", "name", "name_src", "mac", "vendor", "kind", "info"; the optional texts are
  // left out when empty.
  ojson toJson() const;
};

// One hop of a route trace. Figures without a value are null in JSON.
struct traceHop {
  int Hop = 0;       // the TTL, from 1
  std::string IP;    // who answered last; empty until someone does
  std::string Name;  // reverse-DNS name of IP
  std::int64_t Sent = 0;
  std::int64_t Recv = 0;
  std::optional<double> Last, Best, Worst, Avg;  // ms
  static constexpr std::size_t kHistory = 40;
  // The latest results, oldest first, at most kHistory; nullopt for a probe without an answer.
  // Empty only before the hop's first probe, when JSON shows the list itself as null.
  std::vector<std::optional<double>> Hist;
  bool Reached = false;  // the target itself answered at this hop
  std::string Note;      // "unreachable" once a router said so
  double sum = 0;        // of all round-trip times, for Avg

  // Folds one probe's result into the figures: `ok` when anybody answered, `reached` when the
  // target itself did, `rtt` in ms (not a number when unknown). An answer's non-empty ip and
  // note replace the hop's; Reached and Note are never cleared.
  void add(const std::string& ip, bool ok, bool reached, const std::string& note, double rtt);

  // "hop", "ip", "name", "sent", "recv", "last", "best", "worst", "avg", "hist", "reached",
  // "note".
  ojson toJson() const;
};

// One port that a port scan reports.
struct portResult {
  int Port = 0;
  std::string Proto;    // "tcp" or "udp"
  std::string Service;  // from the protocol's service table; empty when not in it
  std::string State;    // "open" or "open|filtered"

  // "port", "proto", "service", "state".
  ojson toJson() const;
};

}  // namespace zozuv
