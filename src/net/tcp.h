#pragma once
// A TCP connect test with a deadline, for the port scan and device identification: does
// anything accept connections on this port? The connection is closed as soon as it is made.
#include <chrono>
#include <cstdint>
#include <optional>

#include "common/error.h"
#include "net/ip_address.h"

namespace zozuv {

enum class TcpState {
  open,      // the connection was made
  closed,    // refused: the host answered with a reset
  filtered,  // no answer within the time-out (a firewall that drops, or nobody there)
};

// Connects to addr:port (IPv4 or IPv6), waiting at most `timeout`. Any other failure (no
// socket, network or host unreachable) is an error with the system's reason.
Result<TcpState> tcpConnect(const IpAddress& addr, std::uint16_t port, std::chrono::milliseconds timeout);

// A connect to addr:port begun on a new non-blocking TCP socket, which the caller closes:
// `fd` is -1 when no socket could be had (`err` then says why); otherwise `err` is the
// connect's errno: 0 when it connected at once, EINPROGRESS or EINTR while it goes on by
// itself, any other value when it failed.
struct TcpAttempt {
  int fd = -1;
  int err = 0;
};
TcpAttempt tcpStartConnect(const IpAddress& addr, std::uint16_t port);

// What the errno of a finished connect says about the port; nothing for other failures.
std::optional<TcpState> tcpStateOf(int err);

}  // namespace zozuv
