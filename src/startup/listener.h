#pragma once
// The web port's listening socket. It is bound by us rather than inside the HTTP library so
// that a failure comes back with the system's reason.
#include <string>

#include "common/error.h"

namespace zozuv {

// A listening TCP socket (close-on-exec, address reuse as usual for servers) at host:port.
// A host name listens on its first IPv4 address, else its first address; an empty host on
// all IPv4 interfaces; "::" on all interfaces of both families where the system allows it. The error reads like "listen tcp 127.0.0.1:8765: bind: Address
// already in use".
Result<int> listenTCP(const std::string& host, int port);

}  // namespace zozuv
