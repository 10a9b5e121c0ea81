#pragma once
// NetBIOS node status (UDP port 137): the computer name, the workgroup and the MAC address
// that a Windows machine, a Samba server or many printers and storage boxes report about
// themselves.
#include <string>
#include <string_view>

#include "net/ip_address.h"

namespace zozuv {

struct NetbiosInfo {
  std::string name;   // first unique name of type 0x00, trailing spaces and zero bytes trimmed
  std::string group;  // first group name of type 0x00
  std::string mac;    // "AA:BB:CC:DD:EE:FF"; empty when absent or all zero
};

// The 50-byte node status request for the wildcard name "*".
std::string netbiosNodeStatusRequest();

// Decodes a node status answer. Answers shorter than 57 bytes are ignored; the name table ends
// at its first entry that does not fit. The MAC is read when at least 6 bytes follow the table
// (real answers carry statistics after it).
NetbiosInfo parseNodeStatus(std::string_view answer);

// Asks addr and waits up to 900 ms; empty values on any failure.
NetbiosInfo netbiosInfo(const IpAddress& addr);

}  // namespace zozuv
