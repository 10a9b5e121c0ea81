#pragma once
// One UDP question with a deadline, for the port scan and device identification: a datagram
// goes to addr:port from a connected socket, so that only that peer's reply is taken and an
// ICMP port-unreachable answer is seen as a refusal.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "net/ip_address.h"

namespace zozuv {

struct UdpAnswer {
  enum class Kind {
    reply,      // a datagram came back: `bytes` (possibly empty)
    refused,    // ICMP port unreachable: nothing listens on the port
    silent,     // nothing within the time-out
    cancelled,  // the cancel check said stop before anything came
  };
  Kind kind = Kind::silent;
  std::string bytes;
};

// Returns true when the caller no longer wants the answer; asked every few tens of
// milliseconds while waiting, and once before sending.
using CancelCheck = std::function<bool()>;

// Sends `payload` to addr:port (IPv4 or IPv6) and waits at most `timeout` for one reply, of
// which the first `maxBytes` are kept. Other failures that the system reports (no socket, no
// route, an ICMP answer such as "administratively prohibited") are errors with its reason;
// ICMP host unreachable is not passed to UDP sockets, so such a host reads as silent.
Result<UdpAnswer> udpAsk(const IpAddress& addr, std::uint16_t port, std::string_view payload,
                         std::chrono::milliseconds timeout, const CancelCheck& cancelled = {},
                         std::size_t maxBytes = 1500);

}  // namespace zozuv
