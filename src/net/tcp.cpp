#include "net/tcp.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

namespace zozuv {

TcpAttempt tcpStartConnect(const IpAddress& addr, std::uint16_t port) {
  sockaddr_storage sa;
  socklen_t len = addr.toSockaddr(port, sa);
  int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, errno};
  return {fd, ::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0 ? 0 : errno};
}

std::optional<TcpState> tcpStateOf(int err) {
  switch (err) {
    case 0:
      return TcpState::open;
    case ECONNREFUSED:
      return TcpState::closed;
    case ETIMEDOUT:
      return TcpState::filtered;
    default:
      return std::nullopt;
  }
}

Result<TcpState> tcpConnect(const IpAddress& addr, std::uint16_t port, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + timeout;
  TcpAttempt attempt = tcpStartConnect(addr, port);
  if (attempt.fd < 0) return fail(fmt::format("tcp socket: {}", std::strerror(attempt.err)));
  int fd = attempt.fd;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  int err = attempt.err;
  if (err == EINPROGRESS || err == EINTR) {  // an interrupted connect goes on by itself
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return TcpState::filtered;
      pollfd p{fd, POLLOUT, 0};
      int rc = ::poll(&p, 1, static_cast<int>(left));
      if (rc > 0) break;
      if (rc < 0 && errno != EINTR) return fail(fmt::format("tcp poll: {}", std::strerror(errno)));
    }
    socklen_t errLen = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0) err = errno;
  }
  if (auto state = tcpStateOf(err)) return *state;
  return fail(fmt::format("tcp connect {}: {}", addr.text(), std::strerror(err)));
}

}  // namespace zozuv
