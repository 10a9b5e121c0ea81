#pragma once
// SNMP v2c sysName.0 and sysDescr.0 of a device, for device identification, and the small BER
// reader that decodes the answer. The reader never looks outside the bytes it is given:
// malformed or hostile answers give empty values, never a read past the datagram.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/ip_address.h"

namespace zozuv {

// One BER element: its tag, its value bytes and the bytes after it (views into the input).
struct BerElement {
  std::uint8_t tag = 0;
  std::string_view value;
  std::string_view rest;
};

// The first element of `bytes`; none when the header or the value does not fit. Lengths in
// long form take 1 to 3 length bytes.
std::optional<BerElement> berTLV(std::string_view bytes);

// An OBJECT IDENTIFIER's value bytes as dotted text ("1.3.6.1.2.1.1.5.0"); empty for no bytes.
// An arc still open at the end is dropped.
std::string berOID(std::string_view bytes);

// The (OID, text) pairs of a response's variable bindings whose value is an OCTET STRING, the
// text with invalid UTF-8 removed and blanks trimmed. Reading stops at the first binding that
// is malformed; a malformed message gives none.
std::vector<std::pair<std::string, std::string>> snmpVarbinds(std::string_view message);

// The 57-byte GetRequest for sysName.0 and sysDescr.0 with community "public".
std::string snmpSysRequest(std::uint32_t requestId);

struct SnmpSys {
  std::string name;   // sysName.0
  std::string descr;  // sysDescr.0
};

// Asks addr's UDP port 161 and waits up to 900 ms; empty values on any failure.
SnmpSys snmpSys(const IpAddress& addr);

}  // namespace zozuv
