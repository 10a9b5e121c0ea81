#pragma once
// A TCP socket of the test's own bound to an address on a port of the system's choosing (or the
// given one); listening or not. One that is bound but not listening refuses connections and
// keeps the port taken.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "net/ip_address.h"

namespace zozuv {

class TcpPort {
 public:
  TcpPort(const IpAddress& a, bool listening, std::uint16_t port = 0) {
    sockaddr_storage sa;
    socklen_t len = a.toSockaddr(port, sa);
    fd_ = ::socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), len) == 0 &&
          (!listening || ::listen(fd_, 64) == 0) && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0;
    port_ = ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
  }
  ~TcpPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  TcpPort(const TcpPort&) = delete;
  TcpPort& operator=(const TcpPort&) = delete;
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::uint16_t port_ = 0;
};

// A listening one.
class Listener : public TcpPort {
 public:
  explicit Listener(const IpAddress& a, std::uint16_t port = 0) : TcpPort(a, true, port) {}
};

}  // namespace zozuv
