#pragma once
// The waiting probes of one ICMP engine: a fixed table, allocated once, whose slot is found
// from the sequence number of a reply. A slot's sequence number changes on every use, so a
// late answer to an earlier probe never lands on the probe that holds the slot now.
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "net/icmp.h"

namespace zozuv {

class EchoTable {
 public:
  using Clock = std::chrono::steady_clock;
  // Sequence numbers are (use count * kSlots + slot index) modulo 65536, so kSlots must divide
  // 65536; free slots are taken in turn, so a number comes back only after 65536 probes.
  static constexpr int kSlots = 1024;

  EchoTable();
  EchoTable(const EchoTable&) = delete;
  EchoTable& operator=(const EchoTable&) = delete;

  // Takes a free slot for a probe to addr (waiting for one until deadline at most), stamps
  // it as sent at `sent` (now when not given) and returns its sequence number; none when no
  // slot freed up in time.
  std::optional<std::uint16_t> reserve(const Ip6& addr, Clock::time_point deadline,
                                       std::optional<Clock::time_point> sent = {});
  // An IPv4 address (host byte order) is kept in its IPv4-mapped IPv6 form.
  std::optional<std::uint16_t> reserve(std::uint32_t addr, Clock::time_point deadline,
                                       std::optional<Clock::time_point> sent = {}) {
    return reserve(mapped(addr), deadline, sent);
  }
  // Waits for the answer to seq until deadline, then frees the slot.
  EchoResult await(std::uint16_t seq, Clock::time_point deadline);
  // Frees the slot of a probe that could not be sent.
  void release(std::uint16_t seq);
  // The receiver's report: an answer about the probe seq to addr, sent by `from` (addr itself
  // for an echo reply, a router for an error report) and received at `at`. Ignored unless a
  // probe to that address is waiting under that number.
  // The answer's sender comes back in EchoResult::from for an IPv4 probe, from6 otherwise.
  void deliver(std::uint16_t seq, const Ip6& addr, EchoStatus status, Clock::time_point at,
               const Ip6& from);
  void deliver(std::uint16_t seq, std::uint32_t addr, EchoStatus status, Clock::time_point at,
               std::uint32_t from) {
    deliver(seq, mapped(addr), status, at, mapped(from));
  }
  // An answer sent by addr itself.
  void deliver(std::uint16_t seq, std::uint32_t addr, EchoStatus status, Clock::time_point at) {
    deliver(seq, addr, status, at, addr);
  }
  void deliver(std::uint16_t seq, const Ip6& addr, EchoStatus status, Clock::time_point at) {
    deliver(seq, addr, status, at, addr);
  }

  // ::ffff:a.b.c.d for an IPv4 address in host byte order (0 stays all zero: no sender).
  static Ip6 mapped(std::uint32_t addr);
  // Whether addr is of that form.
  static bool isMapped(const Ip6& addr) {
    static constexpr std::uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::equal(addr.begin(), addr.begin() + 12, kPrefix);
  }

 private:
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::uint16_t uses = 0;
    std::uint16_t seq = 0;
    bool waiting = false;
    bool answered = false;
    Ip6 addr{};
    Ip6 from{};
    EchoStatus status = EchoStatus::timedOut;
    Clock::time_point sent, got;
  };
  void freeSlot(int index);

  std::array<Slot, kSlots> slots_;
  // Free slot indices, a ring taken from the head and returned to the tail.
  std::mutex freeMu_;
  std::condition_variable freeCv_;
  std::array<std::uint16_t, kSlots> free_;
  int head_ = 0;
  int count_ = kSlots;
  int freeWaiters_ = 0;
};

}  // namespace zozuv
