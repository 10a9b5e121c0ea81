#include "startup/listener.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "startup/address.h"

namespace zozuv {

Result<int> listenTCP(const std::string& host, int port) {
  std::string where = "listen tcp " + joinHostPort(host, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.empty() ? "0.0.0.0" : host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) return fail(where + ": lookup " + host + ": " + ::gai_strerror(rc));

  const addrinfo* pick = found;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      pick = a;
      break;
    }
  }
  auto failure = [&](const char* step, int err) {
    return fail(where + ": " + step + ": " + std::strerror(err));
  };

  int fd = ::socket(pick->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    int err = errno;
    ::freeaddrinfo(found);
    return failure("socket", err);
  }
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // "::" serves IPv4 as well wherever the system lets one socket take both families,
  // whatever its default for new sockets is.
  if (pick->ai_family == AF_INET6 &&
      IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(pick->ai_addr)->sin6_addr)) {
    int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  const char* step = nullptr;
  int err = 0;
  if (::bind(fd, pick->ai_addr, pick->ai_addrlen) != 0) step = "bind", err = errno;
  else if (::listen(fd, SOMAXCONN) != 0) step = "listen", err = errno;
  ::freeaddrinfo(found);
  if (step) {
    ::close(fd);
    return failure(step, err);
  }
  return fd;
}

}  // namespace zozuv
