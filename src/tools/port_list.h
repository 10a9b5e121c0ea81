#pragma once
// The port lists of the port scan: the service names of TCP and UDP ports, the "common" and
// "industrial" presets, and the reading of a list as people type it ("22,80,443", "1-1024",
// "common", Persian digits and separators).
#include <string_view>
#include <vector>

#include "common/error.h"

namespace zozuv {

enum class Transport { tcp, udp };

// The name of a well-known port of the protocol ("SSH", "SNMP"), empty for any other port.
std::string_view serviceName(Transport proto, int port);

// The "common" preset: every port of the protocol's service table, ascending.
std::vector<int> commonPorts(Transport proto);
// The "industrial" preset of the protocol, ascending.
std::vector<int> industrialPorts(Transport proto);

// The distinct ports of a typed list, ascending, for TCP (udp false) or UDP. Pieces are single
// ports, ranges "a-b" and the presets "common" and "industrial"; "all" names every port and an
// empty list the common ones. Errors carry the message for the page.
Result<std::vector<int>> parsePorts(std::string_view text, bool udp);

}  // namespace zozuv
