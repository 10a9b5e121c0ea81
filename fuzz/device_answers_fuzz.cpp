// What devices answer to identification: the first byte picks the reader (NetBIOS node status,
// SNMP bindings, the mDNS answer, a DNS name at an offset), the rest is the datagram. None may
// read outside the datagram, whatever it holds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/mdns.h"
#include "tools/netbios.h"
#include "tools/snmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view d(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      zozuv::parseNodeStatus(d);
      break;
    case 1:
      zozuv::snmpVarbinds(d);
      break;
    case 2:
      zozuv::parseMdnsAnswer(d);
      break;
    default: {
      std::size_t offset = d.empty() ? 0 : static_cast<std::uint8_t>(d[0]);
      auto [name, next] = zozuv::dnsName(d, offset);
      if (next > d.size()) std::abort();
      if (name.empty() && next != d.size()) std::abort();  // no name only on failure
      break;
    }
  }
  return 0;
}
