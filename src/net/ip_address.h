#pragma once
// An IPv4 or IPv6 address as a value: what the resolver answers and what the TCP and UDP
// probes are given. Names are never looked up here.
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zozuv {

class IpAddress {
 public:
  // An IPv4 literal ("192.168.1.9"), or an IPv6 one with or without square brackets
  // ("fe80::1", "[::1]"); none for anything else, names included.
  static std::optional<IpAddress> parse(std::string_view text);
  static IpAddress v4(std::uint32_t hostOrder);
  static IpAddress v6(const std::array<std::uint8_t, 16>& bytes);
  // From a socket address of either family; none for other families.
  static std::optional<IpAddress> fromSockaddr(const sockaddr* sa);

  bool isV6() const { return v6_; }
  // The IPv4 address in host byte order, also of an IPv4-mapped IPv6 address.
  std::optional<std::uint32_t> ipv4() const;
  // Dotted IPv4 or the shortest IPv6 form, without brackets.
  std::string text() const;
  // 4 bytes for IPv4, 16 for IPv6, in network order.
  std::string_view bytes() const;

  // The socket address of this address and port; its length.
  socklen_t toSockaddr(std::uint16_t port, sockaddr_storage& out) const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;

 private:
  bool v6_ = false;
  std::array<std::uint8_t, 16> bytes_{};  // IPv4 uses the first 4
};

}  // namespace zozuv
