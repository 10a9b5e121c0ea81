#include "net/udp.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace zozuv {
namespace {

// How often a wait looks at the cancel check.
constexpr std::chrono::milliseconds kCancelSlice{20};

Result<UdpAnswer> answerFor(int err, std::string_view step, const IpAddress& addr) {
  // Linux reports an ICMP port-unreachable answer on a connected socket as ECONNREFUSED.
  if (err == ECONNREFUSED) return UdpAnswer{UdpAnswer::Kind::refused, {}};
  return fail(fmt::format("udp {} {}: {}", step, addr.text(), std::strerror(err)));
}

}  // namespace

Result<UdpAnswer> udpAsk(const IpAddress& addr, std::uint16_t port, std::string_view payload,
                         std::chrono::milliseconds timeout, const CancelCheck& cancelled, std::size_t maxBytes) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + timeout;
  if (cancelled && cancelled()) return UdpAnswer{UdpAnswer::Kind::cancelled, {}};
  sockaddr_storage sa;
  socklen_t len = addr.toSockaddr(port, sa);
  int fd = ::socket(sa.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(fmt::format("udp socket: {}", std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) return answerFor(errno, "connect", addr);
  if (::send(fd, payload.data(), payload.size(), MSG_NOSIGNAL) < 0) return answerFor(errno, "send", addr);

  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return UdpAnswer{UdpAnswer::Kind::silent, {}};
    if (cancelled) {
      if (cancelled()) return UdpAnswer{UdpAnswer::Kind::cancelled, {}};
      left = std::min(left, kCancelSlice);
    }
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno != EINTR) return fail(fmt::format("udp poll: {}", std::strerror(errno)));
    if (rc <= 0) continue;
    // POLLERR too: a pending ICMP error makes the receive fail with its reason.
    std::string buf(std::max<std::size_t>(maxBytes, 1), '\0');
    ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n >= 0) {
      buf.resize(std::min(static_cast<std::size_t>(n), maxBytes));
      return UdpAnswer{UdpAnswer::Kind::reply, std::move(buf)};
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    return answerFor(errno, "receive", addr);
  }
}

}  // namespace zozuv
