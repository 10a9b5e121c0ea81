#pragma once
// Connect tests of many ports of one host, for the port scan: non-blocking sockets on the
// caller's thread, a bounded number of connects in flight, each with its own time-out. A full
// range of 65,535 ports costs one thread and at most `parallel` sockets.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "net/ip_address.h"
#include "net/tcp.h"

namespace zozuv {

struct TcpSweepOptions {
  int parallel = 200;                              // connects in flight at most
  std::chrono::milliseconds timeout{800};          // for each connect
};

// The outcome of one port: open, closed (refused) or filtered (no answer in time); none when the
// system failed it otherwise (no route, host unreachable).
struct TcpProbe {
  std::uint16_t port = 0;
  std::optional<TcpState> state;
};

// Tests the ports in order. `report` gets the outcomes in batches as they come in (completion
// order), on the caller's thread. Once `cancelled` says so no further connect starts; those in
// flight still finish. Returns the number of ports never tried.
//
// A connection from the host to itself (the system chose the destination port as the source
// port, which a scan of a local address across the ephemeral range runs into) is no listener:
// it reads as closed.
std::size_t tcpSweep(const IpAddress& addr, std::span<const std::uint16_t> ports, const TcpSweepOptions& options,
                     const std::function<bool()>& cancelled,
                     const std::function<void(std::span<const TcpProbe>)>& report);

}  // namespace zozuv
