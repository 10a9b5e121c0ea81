#pragma once
// A loopback port with nobody on it: bound by the system's choice, then released.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "startup/listener.h"

namespace zozuv {

inline int boundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

inline int freePort() {
  auto fd = listenTCP("127.0.0.1", 0);
  int port = boundPort(*fd);
  ::close(*fd);
  return port;
}

}  // namespace zozuv
