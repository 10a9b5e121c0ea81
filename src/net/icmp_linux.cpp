// The Linux ICMP engine: one ICMP socket and one receiver thread for all probes. Every
// socket call of the ping probe lives in this file.
#include <arpa/inet.h>
#include <errno.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <random>
#include <system_error>
#include <vector>
#include <thread>

#include <fmt/format.h>

#include "net/echo_table.h"
#include "net/icmp.h"

namespace zozuv {
namespace {

using Clock = EchoTable::Clock;

constexpr int kHeader = 8;          // ICMP echo header
constexpr int kReplyBuffer = 256;   // one reply record with its payload, as on Windows
constexpr int kBatch = 32;          // replies read per system call
constexpr int kSendRetries = 64;    // sends failed by other probes' pending error reports
constexpr std::uint8_t kEchoReply = 0, kEchoRequest = 8;
constexpr std::uint8_t kEcho6Request = 128, kEcho6Reply = 129;
constexpr int kIp6Header = 40;
// Requests that echoMany has out at once: well below the table's slots, so that the other
// callers of the engine (a trace, a scan) still find free ones.
constexpr std::size_t kManyAtOnce = EchoTable::kSlots / 4;

std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t get32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint16_t checksum(const unsigned char* p, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += get16(p + i);
  if (n % 2) sum += std::uint32_t{p[n - 1]} << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// Errors that an ICMP error report about an earlier probe leaves pending on the socket; the
// next send fails with them once, whatever its own destination.
bool pendingReportError(int err) {
  return err == EHOSTUNREACH || err == ENETUNREACH || err == ECONNREFUSED || err == EHOSTDOWN ||
         err == ENOPROTOOPT || err == EPROTO || err == EMSGSIZE;
}

// What an ICMP error report about one of our requests says: its time-to-live ran out on the
// way, or anything else that stopped it (unreachable, parameter problem, ...).
EchoStatus reportStatus(std::uint8_t type, std::uint8_t code) {
  return type == ICMP_TIME_EXCEEDED && code == ICMP_EXC_TTL ? EchoStatus::timeExceeded
                                                             : EchoStatus::unreachable;
}

// The same for an ICMPv6 report: hop limit exceeded, or anything else.
EchoStatus report6Status(std::uint8_t type, std::uint8_t code) {
  return type == ICMP6_TIME_EXCEEDED && code == ICMP6_TIME_EXCEED_TRANSIT ? EchoStatus::timeExceeded
                                                                          : EchoStatus::unreachable;
}

Ip6 ip6Of(const in6_addr& a) {
  Ip6 out;
  std::memcpy(out.data(), a.s6_addr, 16);
  return out;
}

// Who sent a datagram, as the echo table keys it (IPv4 in its mapped form).
Ip6 keyOf(const sockaddr_storage& from) {
  if (from.ss_family == AF_INET6) return ip6Of(reinterpret_cast<const sockaddr_in6&>(from).sin6_addr);
  if (from.ss_family == AF_INET) {
    return EchoTable::mapped(ntohl(reinterpret_cast<const sockaddr_in&>(from).sin_addr.s_addr));
  }
  return {};
}

class LinuxIcmpEngine final : public IcmpEngine {
 public:
  LinuxIcmpEngine(int sock, int wake, IcmpSocketKind kind, IcmpFamily family, std::uint16_t ident)
      : sock_(sock), wake_(wake), kind_(kind), v6_(family == IcmpFamily::v6), ident_(ident) {}

  ~LinuxIcmpEngine() override {
    if (rx_.joinable()) {
      std::uint64_t one = 1;
      (void)!write(wake_, &one, sizeof one);
      rx_.join();
    }
    close(sock_);
    close(wake_);
  }

  void start() { rx_ = std::thread([this] { receive(); }); }

  IcmpSocketKind kind() const override { return kind_; }
  IcmpFamily family() const override { return v6_ ? IcmpFamily::v6 : IcmpFamily::v4; }

  EchoResult echo(std::uint32_t addr, int timeoutMs) override {
    if (v6_) return {.status = EchoStatus::sendFailed};
    return send(EchoTable::mapped(addr), 0, timeoutMs);
  }

  EchoResult echoWithTtl(std::uint32_t addr, int ttl, int timeoutMs) override {
    if (v6_ || ttl < 1 || ttl > 255) return {.status = EchoStatus::sendFailed};
    return send(EchoTable::mapped(addr), ttl, timeoutMs);
  }

  EchoResult echo6(const Ip6& addr, int timeoutMs) override {
    if (!v6_) return {.status = EchoStatus::sendFailed};
    return send(addr, 0, timeoutMs);
  }

  EchoResult echo6WithHopLimit(const Ip6& addr, int hops, int timeoutMs) override {
    if (!v6_ || hops < 1 || hops > 255) return {.status = EchoStatus::sendFailed};
    return send(addr, hops, timeoutMs);
  }

  std::vector<EchoResult> echoMany(std::span<const Ip6> addrs, int timeoutMs) override {
    // At most kManyAtOnce requests are out; each gets the whole time-out from its own send,
    // and the oldest is waited for before the next goes out. Most answers are in by the time
    // the oldest has been waited for: the waits after it mostly find theirs already there.
    struct Out {
      std::size_t index;
      std::uint16_t seq;
      Clock::time_point deadline;
    };
    std::vector<EchoResult> out(addrs.size());
    std::deque<Out> window;
    auto wait = std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    auto oldest = [&] {
      out[window.front().index] = table_.await(window.front().seq, window.front().deadline);
      window.pop_front();
    };
    for (std::size_t i = 0; i < addrs.size(); ++i) {
      if (window.size() == kManyAtOnce) oldest();
      if (EchoTable::isMapped(addrs[i]) == v6_) {
        out[i].status = EchoStatus::sendFailed;
        continue;
      }
      auto deadline = Clock::now() + wait;
      auto seq = post(addrs[i], 0, deadline);
      if (!seq) {
        out[i].status = EchoStatus::sendFailed;
        continue;
      }
      window.push_back({i, *seq, deadline});
    }
    while (!window.empty()) oldest();
    return out;
  }

 private:
  // One echo request to addr (IPv4 in its mapped form); ttl 0 leaves the socket's own
  // time-to-live or hop limit. A chosen one travels with the request itself (IP_TTL or
  // IPV6_HOPLIMIT as ancillary data), never as a socket option, so requests with different
  // ttls can be sent at the same moment.
  EchoResult send(const Ip6& addr, int ttl, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    auto seq = table_.reserve(addr, deadline);
    if (!seq) return {};
    if (!transmit(addr, ttl, *seq)) {
      table_.release(*seq);
      return {.status = EchoStatus::sendFailed};
    }
    return table_.await(*seq, deadline);
  }

  // Sends one request without waiting for its answer: its sequence number, to be awaited in
  // the table; none when no slot freed up before the deadline or the request could not go
  // (its slot is then free again).
  std::optional<std::uint16_t> post(const Ip6& addr, int ttl, EchoTable::Clock::time_point deadline) {
    auto seq = table_.reserve(addr, deadline);
    if (!seq) return std::nullopt;
    if (!transmit(addr, ttl, *seq)) {
      table_.release(*seq);
      return std::nullopt;
    }
    return seq;
  }

  // The request with sequence number seq on the wire; false when the system refused it.
  bool transmit(const Ip6& addr, int ttl, std::uint16_t seq) {
    unsigned char packet[kHeader + 32];
    std::string_view payload = echoPayload();
    packet[0] = v6_ ? kEcho6Request : kEchoRequest;
    packet[1] = 0;
    packet[2] = packet[3] = 0;
    packet[4] = static_cast<unsigned char>(ident_ >> 8);
    packet[5] = static_cast<unsigned char>(ident_);
    packet[6] = static_cast<unsigned char>(seq >> 8);
    packet[7] = static_cast<unsigned char>(seq);
    std::memcpy(packet + kHeader, payload.data(), payload.size());
    // The kernel sums ICMPv6 itself, over a pseudo-header that only it knows in full.
    if (!v6_) {
      std::uint16_t sum = checksum(packet, sizeof packet);
      packet[2] = static_cast<unsigned char>(sum >> 8);
      packet[3] = static_cast<unsigned char>(sum);
    }

    sockaddr_storage to{};
    socklen_t toLen;
    if (v6_) {
      auto& to6 = reinterpret_cast<sockaddr_in6&>(to);
      to6.sin6_family = AF_INET6;
      std::memcpy(to6.sin6_addr.s6_addr, addr.data(), 16);
      toLen = sizeof to6;
    } else {
      auto& to4 = reinterpret_cast<sockaddr_in&>(to);
      to4.sin_family = AF_INET;
      std::memcpy(&to4.sin_addr.s_addr, addr.data() + 12, 4);
      toLen = sizeof to4;
    }
    iovec iov{packet, sizeof packet};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = toLen;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (ttl > 0) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = v6_ ? SOL_IPV6 : SOL_IP;
      c->cmsg_type = v6_ ? IPV6_HOPLIMIT : IP_TTL;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &ttl, sizeof ttl);
    }
    // A trace round has dozens of probes in flight whose reports each leave one pending error;
    // a send may meet several of them in a row. A real failure (no route) repeats every time,
    // so a bounded number of retries costs it only a few system calls.
    for (int tries = 0;; ++tries) {
      ssize_t n = sendmsg(sock_, &msg, MSG_DONTWAIT);
      if (n == static_cast<ssize_t>(sizeof packet)) return true;
      int err = n < 0 ? errno : 0;
      if (err == EINTR || (pendingReportError(err) && tries < kSendRetries)) continue;
      return false;
    }
  }

  void receive() {
    pollfd fds[2] = {{sock_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents & POLLNVAL) return;
      if (fds[0].revents & POLLIN) readReplies();
      if (fds[0].revents & POLLERR) readErrors();
    }
  }

  void readReplies() {
    for (;;) {
      for (int i = 0; i < kBatch; ++i) {
        iov_[i] = {buf_[i], kReplyBuffer};
        msgs_[i] = {};
        msgs_[i].msg_hdr.msg_name = &from_[i];
        msgs_[i].msg_hdr.msg_namelen = sizeof from_[i];
        msgs_[i].msg_hdr.msg_iov = &iov_[i];
        msgs_[i].msg_hdr.msg_iovlen = 1;
      }
      int n = recvmmsg(sock_, msgs_, kBatch, MSG_DONTWAIT, nullptr);
      if (n <= 0) {
        // A pending error report comes back here once; it is consumed by the call.
        if (n < 0 && errno == EINTR) continue;
        return;
      }
      auto at = Clock::now();
      for (int i = 0; i < n; ++i) {
        if (v6_) {
          handle6(buf_[i], msgs_[i].msg_len, keyOf(from_[i]), at);
        } else {
          handle(buf_[i], msgs_[i].msg_len, keyOf(from_[i]), at);
        }
      }
      if (n < kBatch) return;
    }
  }

  void handle(const unsigned char* p, std::size_t n, const Ip6& from, Clock::time_point at) {
    if (kind_ == IcmpSocketKind::raw) {
      // A raw socket sees the IP header, every ICMP packet of the host and its identifier.
      if (n < 20) return;
      std::size_t ihl = (p[0] & 0x0f) * 4u;
      if (n < ihl + kHeader) return;
      p += ihl;
      n -= ihl;
    } else if (n < kHeader) {
      return;
    }
    std::uint8_t type = p[0], code = p[1];
    if (type == kEchoReply) {
      if (kind_ == IcmpSocketKind::raw && get16(p + 4) != ident_) return;
      std::string_view payload = echoPayload();
      if (n < kHeader + payload.size() || std::memcmp(p + kHeader, payload.data(), payload.size()) != 0) return;
      table_.deliver(get16(p + 6), from, EchoStatus::success, at);
      return;
    }
    if (kind_ != IcmpSocketKind::raw || type == kEchoRequest) return;
    // An error report quotes the IP header of our request and its first 8 ICMP bytes.
    const unsigned char* inner = p + kHeader;
    std::size_t left = n - kHeader;
    if (left < 20 || inner[9] != IPPROTO_ICMP) return;
    std::size_t innerIhl = (inner[0] & 0x0f) * 4u;
    if (left < innerIhl + kHeader) return;
    const unsigned char* request = inner + innerIhl;
    if (request[0] != kEchoRequest || get16(request + 4) != ident_) return;
    table_.deliver(get16(request + 6), EchoTable::mapped(get32(inner + 16)), reportStatus(type, code), at, from);
  }

  // ICMPv6 comes without the IP header, on raw sockets too.
  void handle6(const unsigned char* p, std::size_t n, const Ip6& from, Clock::time_point at) {
    if (n < kHeader) return;
    std::uint8_t type = p[0], code = p[1];
    if (type == kEcho6Reply) {
      if (kind_ == IcmpSocketKind::raw && get16(p + 4) != ident_) return;
      std::string_view payload = echoPayload();
      if (n < kHeader + payload.size() || std::memcmp(p + kHeader, payload.data(), payload.size()) != 0) return;
      table_.deliver(get16(p + 6), from, EchoStatus::success, at);
      return;
    }
    if (kind_ != IcmpSocketKind::raw || type >= 128) return;
    // An error report quotes as much of our request as fits: its IPv6 header, then the echo
    // header (a request of ours carries no extension headers).
    const unsigned char* inner = p + kHeader;
    std::size_t left = n - kHeader;
    if (left < kIp6Header + kHeader || (inner[0] >> 4) != 6 || inner[6] != IPPROTO_ICMPV6) return;
    const unsigned char* request = inner + kIp6Header;
    if (request[0] != kEcho6Request || get16(request + 4) != ident_) return;
    Ip6 dest;
    std::memcpy(dest.data(), inner + 24, 16);
    table_.deliver(get16(request + 6), dest, report6Status(type, code), at, from);
  }

  // Datagram sockets queue error reports apart (IP_RECVERR), quoting the request we sent and
  // naming its destination; a raw socket only keeps a pending error, cleared here so that it
  // does not fail the next send.
  void readErrors() {
    if (kind_ == IcmpSocketKind::datagram) {
      for (;;) {
        unsigned char data[kReplyBuffer];
        alignas(cmsghdr) unsigned char control[512];
        sockaddr_storage dest{};
        iovec iov{data, sizeof data};
        msghdr msg{};
        msg.msg_name = &dest;
        msg.msg_namelen = sizeof dest;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = recvmsg(sock_, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (n < 0) {
          if (errno == EINTR) continue;
          break;
        }
        auto at = Clock::now();
        bool fromIcmp = false;
        EchoStatus status = EchoStatus::unreachable;
        Ip6 offender{};
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
          bool v4 = c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR;
          bool v6 = c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR;
          if (!v4 && !v6) continue;
          if (c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) continue;
          sock_extended_err err;
          std::memcpy(&err, CMSG_DATA(c), sizeof err);
          fromIcmp = err.ee_origin == (v6 ? SO_EE_ORIGIN_ICMP6 : SO_EE_ORIGIN_ICMP);
          status = v6 ? report6Status(err.ee_type, err.ee_code) : reportStatus(err.ee_type, err.ee_code);
          // The sender of the report follows the record (SO_EE_OFFENDER).
          std::size_t room = c->cmsg_len - CMSG_LEN(sizeof(sock_extended_err));
          sockaddr_storage by{};
          std::memcpy(&by, CMSG_DATA(c) + sizeof err, std::min(room, sizeof by));
          offender = keyOf(by);
        }
        std::uint8_t request = v6_ ? kEcho6Request : kEchoRequest;
        if (fromIcmp && n >= kHeader && data[0] == request) {
          table_.deliver(get16(data + 6), keyOf(dest), status, at, offender);
        }
      }
    }
    int pending = 0;
    socklen_t len = sizeof pending;
    getsockopt(sock_, SOL_SOCKET, SO_ERROR, &pending, &len);
  }

  int sock_;
  int wake_;
  IcmpSocketKind kind_;
  bool v6_;
  std::uint16_t ident_;
  EchoTable table_;
  std::thread rx_;
  // The receiver's buffers, used by its thread only.
  unsigned char buf_[kBatch][kReplyBuffer];
  iovec iov_[kBatch];
  mmsghdr msgs_[kBatch];
  sockaddr_storage from_[kBatch];
};

Result<int> openSocket(IcmpSocketKind kind, bool v6) {
  int type = kind == IcmpSocketKind::datagram ? SOCK_DGRAM : SOCK_RAW;
  int fd = v6 ? socket(AF_INET6, type | SOCK_CLOEXEC, IPPROTO_ICMPV6)
              : socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return fail(fmt::format("{} socket: {}", v6 ? "icmpv6" : "icmp", std::strerror(errno)));
  if (v6) {
    if (kind == IcmpSocketKind::datagram) {
      int on = 1;
      setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &on, sizeof on);
    } else {
      icmp6_filter filter;
      ICMP6_FILTER_SETBLOCKALL(&filter);
      for (int t : {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG, ICMP6_TIME_EXCEEDED,
                    ICMP6_PARAM_PROB}) {
        ICMP6_FILTER_SETPASS(t, &filter);
      }
      setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    }
  } else if (kind == IcmpSocketKind::datagram) {
    int on = 1;
    setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);
  } else {
    // Only echo replies and the reports that can concern a request reach the receiver.
    icmp_filter filter{};
    filter.data = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_TIME_EXCEEDED) |
                    (1u << ICMP_PARAMETERPROB));
    setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  }
  // Room for the replies of a whole scan arriving at once.
  int size = 1 << 20;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  return fd;
}

// Raw sockets share the host's echo replies, so each engine picks an identifier of its own.
std::uint16_t newIdent() {
  static std::atomic<std::uint16_t> next{static_cast<std::uint16_t>(std::random_device{}())};
  return next.fetch_add(1);
}

}  // namespace

Result<std::unique_ptr<IcmpEngine>> openIcmpEngine(std::optional<IcmpSocketKind> only, IcmpFamily family) {
  Result<int> sock = fail("icmp socket: none tried");
  IcmpSocketKind kind = IcmpSocketKind::datagram;
  for (IcmpSocketKind k : {IcmpSocketKind::datagram, IcmpSocketKind::raw}) {
    if (only && *only != k) continue;
    sock = openSocket(k, family == IcmpFamily::v6);
    kind = k;
    if (sock) break;
  }
  if (!sock) return std::unexpected(sock.error());
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    int err = errno;
    close(*sock);
    return fail(fmt::format("icmp wake-up: {}", std::strerror(err)));
  }
  auto engine = std::make_unique<LinuxIcmpEngine>(*sock, wake, kind, family, newIdent());
  try {
    engine->start();
  } catch (const std::system_error& e) {
    return fail(fmt::format("icmp receiver: {}", e.what()));
  }
  return engine;
}

}  // namespace zozuv
