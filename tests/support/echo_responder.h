#pragma once
// Answers the ICMP echo requests to one IPv4 address itself, each after a delay the test sets:
// a slow link, which this kernel (without netem) cannot make otherwise. Make it inside a
// network namespace of the test whose kernel echo is off (net.ipv4.icmp_echo_ignore_all=1),
// with the address already on a device there. Needs root.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

namespace zozuv {

class SlowEchoResponder {
 public:
  explicit SlowEchoResponder(const std::string& address) {
    sockaddr_in self{};
    self.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), &self.sin_addr) != 1) return;
    address_ = self.sin_addr.s_addr;
    fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    // Bound, so that every answer leaves from the address that was asked.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  ~SlowEchoResponder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  SlowEchoResponder(const SlowEchoResponder&) = delete;
  SlowEchoResponder& operator=(const SlowEchoResponder&) = delete;

  bool ok() const { return thread_.joinable(); }
  void setDelay(std::chrono::milliseconds delay) { delayMs_ = delay.count(); }

 private:
  static std::uint16_t checksum(const unsigned char* p, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
    if (n % 2) sum += static_cast<std::uint32_t>(p[n - 1] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
  }

  // One request at a time: the program asks each target once per interval, longer than any
  // delay a test sets.
  void serve() {
    unsigned char packet[2048];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t fromLen = sizeof from;
      ssize_t n = ::recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (n < static_cast<ssize_t>(sizeof(iphdr))) continue;
      auto* ip = reinterpret_cast<const iphdr*>(packet);
      std::size_t head = ip->ihl * 4u;
      if (ip->daddr != address_ || static_cast<std::size_t>(n) < head + 8) continue;
      unsigned char* icmp = packet + head;
      if (icmp[0] != ICMP_ECHO || icmp[1] != 0) continue;
      std::size_t len = static_cast<std::size_t>(n) - head;
      icmp[0] = ICMP_ECHOREPLY;
      icmp[2] = icmp[3] = 0;
      std::uint16_t sum = checksum(icmp, len);
      icmp[2] = static_cast<unsigned char>(sum >> 8);
      icmp[3] = static_cast<unsigned char>(sum & 0xff);
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_.load()));
      ::sendto(fd_, icmp, len, 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    }
  }

  int fd_ = -1;
  std::uint32_t address_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long long> delayMs_{0};
  std::thread thread_;
};

}  // namespace zozuv
