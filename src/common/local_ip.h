#pragma once
#include <string>

namespace zozuv {

// The IPv4 address the system uses for outbound traffic, dotted; empty when none. A UDP socket
// is connected (nothing is sent) so that the system picks the route and the local address.
std::string localIP();

}  // namespace zozuv
