#pragma once
// A UDP service of a test's own: a socket bound to an address and port (0: the system's
// choice) of the network namespace the peer is made in, served by a thread that keeps every
// datagram it receives and answers each as the test says, or stays silent.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "net/ip_address.h"

namespace zozuv {

class UdpPeer {
 public:
  // The reply to one datagram (an empty text sends an empty datagram); nothing for silence.
  using Answer = std::function<std::optional<std::string>(const std::string& request)>;
  static Answer silent() {
    return [](const std::string&) { return std::nullopt; };
  }
  static Answer reply(std::string bytes) {
    return [bytes = std::move(bytes)](const std::string&) { return bytes; };
  }

  // `addr` is an IPv4 or IPv6 literal.
  UdpPeer(std::string_view addr, std::uint16_t port, Answer answer) : answer_(std::move(answer)) {
    auto ip = IpAddress::parse(addr);
    if (!ip) {
      error_ = fmt::format("udp {}: no address", addr);
      return;
    }
    sockaddr_storage sa;
    socklen_t len = ip->toSockaddr(port, sa);
    fd_ = ::socket(sa.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), len) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      error_ = fmt::format("udp {}:{}: {}", addr, port, std::strerror(errno));
      return;
    }
    port_ = ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  UdpPeer(const IpAddress& addr, std::uint16_t port, Answer answer) : UdpPeer(addr.text(), port, std::move(answer)) {}
  ~UdpPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  // Empty when the peer serves; then port() is the port it is bound to (0 otherwise).
  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }
  // Datagrams received so far, and their bytes in order.
  int received() const { return received_; }
  std::vector<std::string> got() {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  void serve() {
    std::vector<char> buf(65536);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      sockaddr_storage from;
      socklen_t fromLen = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (n < 0) continue;
      std::string request(buf.data(), static_cast<std::size_t>(n));
      {
        std::lock_guard lock(mu_);
        got_.push_back(request);
      }
      ++received_;
      if (auto reply = answer_(request)) {
        ::sendto(fd_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
      }
    }
  }

  Answer answer_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::string error_;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::mutex mu_;
  std::vector<std::string> got_;
  std::thread thread_;
};

}  // namespace zozuv
