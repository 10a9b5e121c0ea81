#include "net/tcp_sweep.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

namespace zozuv {
namespace {

using Clock = std::chrono::steady_clock;

// Connects started between two looks at the results and the cancel check.
constexpr std::size_t kConnectBatch = 256;

struct Slot {
  int fd = -1;
  std::uint16_t port = 0;
  std::uint32_t gen = 0;  // tells a reused slot from the connect that had it before
  Clock::time_point deadline;
};

struct PendingConnect {
  std::size_t slot;
  std::uint32_t gen;
};

// True when the socket is connected to its own address and port.
bool selfConnected(int fd) {
  sockaddr_storage local{}, peer{};
  socklen_t localLen = sizeof local, peerLen = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) return false;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) return false;
  return localLen == peerLen && std::memcmp(&local, &peer, localLen) == 0;
}

class Sweep {
 public:
  Sweep(const IpAddress& addr, const TcpSweepOptions& o) : addr_(addr), options_(o) {
    slots_.resize(static_cast<std::size_t>(std::max(1, o.parallel)));
    for (std::size_t i = slots_.size(); i-- > 0;) free_.push_back(i);
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
  }
  ~Sweep() {
    for (Slot& s : slots_) {
      if (s.fd >= 0) ::close(s.fd);
    }
    if (ep_ >= 0) ::close(ep_);
  }

  std::size_t run(std::span<const std::uint16_t> ports, const std::function<bool()>& cancelled,
                  const std::function<void(std::span<const TcpProbe>)>& report) {
    std::size_t next = 0;
    bool stopped = false;
    std::vector<epoll_event> events(slots_.size());
    for (;;) {
      stopped = stopped || (cancelled && cancelled());
      // Start connects while there is room, a batch at a time so that progress is reported and
      // the cancel check asked even where connects end at once (a local host). A port the system
      // has no socket for right now waits for one in flight to end.
      bool waiting = false;
      for (std::size_t started = 0; !stopped && next < ports.size() && !free_.empty() && started < kConnectBatch;
           ++started) {
        if (!start(ports[next])) {
          waiting = true;
          break;
        }
        ++next;
      }
      bool more = !stopped && next < ports.size() && !free_.empty() && !waiting;
      if (inFlight() == 0 && !more) break;
      if (inFlight() > 0) {
        int n = ::epoll_wait(ep_, events.data(), static_cast<int>(events.size()), more ? 0 : waitMs());
        for (int i = 0; i < n; ++i) finish(events[i].data.u32);
        expire();
      }
      flush(report);
    }
    flush(report);
    return ports.size() - next;
  }

 private:
  std::size_t inFlight() const { return slots_.size() - free_.size(); }

  // False when no socket could be had for now (too many open files, no local port left).
  bool start(std::uint16_t port) {
    std::size_t i = free_.back();
    Slot& s = slots_[i];
    auto [fd, err] = tcpStartConnect(addr_, port);
    if (fd < 0) {
      bool shortOfSockets = err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
      if (shortOfSockets && inFlight() > 0) return false;
      return fail(port);
    }
    if (err == EAGAIN && inFlight() > 0) {  // no local port free until a connection ends
      ::close(fd);
      return false;
    }
    if (err != EINPROGRESS && err != EINTR) {
      done_.push_back({port, err == 0 && selfConnected(fd) ? TcpState::closed : tcpStateOf(err)});
      ::close(fd);
      return true;
    }
    epoll_event ev{};
    ev.events = EPOLLOUT;
    ev.data.u32 = static_cast<std::uint32_t>(i);
    if (::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      return fail(port);
    }
    free_.pop_back();
    s.fd = fd;
    s.port = port;
    s.gen++;
    s.deadline = Clock::now() + options_.timeout;
    order_.push_back({i, s.gen});
    return true;
  }

  // Records a port that failed before its connect began; always true (the port is done).
  bool fail(std::uint16_t port) {
    done_.push_back({port, std::nullopt});
    return true;
  }

  void finish(std::uint32_t i) {
    Slot& s = slots_[i];
    if (s.fd < 0) return;
    int err = 0;
    socklen_t errLen = sizeof err;
    if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0) err = errno;
    std::optional<TcpState> state = tcpStateOf(err);
    if (err == 0 && selfConnected(s.fd)) state = TcpState::closed;
    done_.push_back({s.port, state});
    release(i);
  }

  // Connects past their deadline are filtered; the oldest are at the front.
  void expire() {
    auto now = Clock::now();
    while (!order_.empty()) {
      PendingConnect p = order_.front();
      Slot& s = slots_[p.slot];
      if (s.fd >= 0 && s.gen == p.gen) {
        if (s.deadline > now) break;
        done_.push_back({s.port, TcpState::filtered});
        release(p.slot);
      }
      order_.pop_front();
    }
  }

  // Milliseconds until the oldest connect in flight is due, rounded up.
  int waitMs() {
    while (!order_.empty()) {
      PendingConnect p = order_.front();
      const Slot& s = slots_[p.slot];
      if (s.fd >= 0 && s.gen == p.gen) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(s.deadline - Clock::now()).count();
        return static_cast<int>(std::max<long long>(0, left));
      }
      order_.pop_front();
    }
    return 0;
  }

  void release(std::size_t i) {
    Slot& s = slots_[i];
    ::close(s.fd);  // also takes it out of the epoll set
    s.fd = -1;
    free_.push_back(i);
  }

  void flush(const std::function<void(std::span<const TcpProbe>)>& report) {
    if (done_.empty()) return;
    if (report) report(done_);
    done_.clear();
  }

  IpAddress addr_;
  TcpSweepOptions options_;
  int ep_ = -1;
  std::vector<Slot> slots_;
  std::vector<std::size_t> free_;
  std::deque<PendingConnect> order_;
  std::vector<TcpProbe> done_;
};

}  // namespace

std::size_t tcpSweep(const IpAddress& addr, std::span<const std::uint16_t> ports, const TcpSweepOptions& options,
                     const std::function<bool()>& cancelled,
                     const std::function<void(std::span<const TcpProbe>)>& report) {
  Sweep sweep(addr, options);
  return sweep.run(ports, cancelled, report);
}

}  // namespace zozuv
