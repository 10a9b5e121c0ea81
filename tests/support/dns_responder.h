#pragma once
// A DNS server of the test's own on a UDP port of 127.0.0.1. It answers questions from its
// records (any type; helpers for A, AAAA and PTR), NODATA for a known name without records of
// the asked type, NXDOMAIN for an unknown name, and never answers a name it is told to ignore.
// Answers to chosen questions can be held back a while, to make them arrive out of order.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace zozuv {

class DnsResponder {
 public:
  static constexpr std::uint16_t kA = 1, kPTR = 12, kTXT = 16, kAAAA = 28;

  // On a port of the system's choosing, or on `port` (53 for a resolv.conf to name it, inside
  // a network namespace of the test's own).
  explicit DnsResponder(std::uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      throw std::runtime_error("dns responder: no socket");
    }
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~DnsResponder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  DnsResponder(const DnsResponder&) = delete;
  DnsResponder& operator=(const DnsResponder&) = delete;

  // The servers option that points a resolver here.
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

  void add(const std::string& name, std::uint16_t type, const std::string& rdata) {
    std::lock_guard lock(mu_);
    records_[{lower(name), type}].push_back(rdata);
  }
  void a(const std::string& name, const char* addr) { add(name, kA, pton(AF_INET, addr, 4)); }
  void aaaa(const std::string& name, const char* addr) { add(name, kAAAA, pton(AF_INET6, addr, 16)); }
  void ptr(const std::string& name, const std::string& target) { add(name, kPTR, encodeName(target)); }
  void ignore(const std::string& name) {
    std::lock_guard lock(mu_);
    ignored_.insert(lower(name));
  }
  void delay(const std::string& name, std::uint16_t type, std::chrono::milliseconds by) {
    std::lock_guard lock(mu_);
    delays_[{lower(name), type}] = by;
  }
  // Questions received so far for the name, of any type.
  int asked(const std::string& name) {
    std::lock_guard lock(mu_);
    return asked_[lower(name)];
  }

  static std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Held {
    Clock::time_point due;
    std::string reply;
    sockaddr_in to;
  };

  static std::string pton(int family, const char* text, std::size_t size) {
    std::string out(size, '\0');
    if (inet_pton(family, text, out.data()) != 1) throw std::runtime_error("bad address");
    return out;
  }
  static std::string encodeName(const std::string& name) {
    std::string out;
    std::size_t start = 0;
    while (start < name.size()) {
      std::size_t dot = name.find('.', start);
      if (dot == std::string::npos) dot = name.size();
      out += static_cast<char>(dot - start);
      out += name.substr(start, dot - start);
      start = dot + 1;
    }
    return out + '\0';
  }
  static void put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v & 0xff);
  }

  void serve() {
    std::vector<Held> held;
    while (!stop_) {
      auto now = Clock::now();
      for (auto it = held.begin(); it != held.end();) {
        if (it->due > now) {
          ++it;
          continue;
        }
        send(it->reply, it->to);
        it = held.erase(it);
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char buf[1500];
      sockaddr_in from{};
      socklen_t fromLen = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (n <= 0) continue;
      std::chrono::milliseconds wait{0};
      std::string reply = answer(std::string(buf, static_cast<std::size_t>(n)), wait);
      if (reply.empty()) continue;
      if (wait.count() > 0) {
        held.push_back({Clock::now() + wait, reply, from});
      } else {
        send(reply, from);
      }
    }
  }

  void send(const std::string& reply, const sockaddr_in& to) {
    ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  // The reply to one query; empty for no reply.
  std::string answer(const std::string& q, std::chrono::milliseconds& wait) {
    if (q.size() < 12 || (static_cast<unsigned char>(q[2]) & 0x80)) return {};
    std::size_t pos = 12;
    std::string name;
    while (pos < q.size() && q[pos] != 0) {
      std::size_t len = static_cast<unsigned char>(q[pos]);
      if (len > 63 || pos + 1 + len > q.size()) return {};
      if (!name.empty()) name += '.';
      name += q.substr(pos + 1, len);
      pos += 1 + len;
    }
    if (pos + 5 > q.size()) return {};
    std::uint16_t type = static_cast<std::uint16_t>(static_cast<unsigned char>(q[pos + 1]) << 8 |
                                                    static_cast<unsigned char>(q[pos + 2]));
    std::string question = q.substr(12, pos + 5 - 12);
    name = lower(name);

    std::lock_guard lock(mu_);
    ++asked_[name];
    if (ignored_.count(name)) return {};
    if (auto d = delays_.find({name, type}); d != delays_.end()) wait = d->second;
    bool known = std::any_of(records_.begin(), records_.end(),
                             [&](const auto& r) { return std::get<0>(r.first) == name; });
    auto it = records_.find({name, type});
    std::vector<std::string> rdatas = it == records_.end() ? std::vector<std::string>{} : it->second;

    std::string r = q.substr(0, 2);                                              // id
    r += static_cast<char>(0x80 | (q[2] & 0x01));                                // QR, RD copied
    r += static_cast<char>(0x80 | (known ? 0 : 3));                              // RA, NOERROR or NXDOMAIN
    put16(r, 1);
    put16(r, static_cast<std::uint16_t>(rdatas.size()));
    put16(r, 0);
    put16(r, 0);
    r += question;
    for (const std::string& rd : rdatas) {
      r += "\xc0\x0c";  // the question's name
      put16(r, type);
      put16(r, 1);
      r += std::string("\0\0\0\x3c", 4);  // TTL 60
      put16(r, static_cast<std::uint16_t>(rd.size()));
      r += rd;
    }
    return r;
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::map<std::tuple<std::string, std::uint16_t>, std::vector<std::string>> records_;
  std::map<std::tuple<std::string, std::uint16_t>, std::chrono::milliseconds> delays_;
  std::set<std::string> ignored_;
  std::map<std::string, int> asked_;
};

}  // namespace zozuv
