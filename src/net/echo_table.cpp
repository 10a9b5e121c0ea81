#include "net/echo_table.h"

namespace zozuv {

static_assert(65536 % EchoTable::kSlots == 0);

EchoTable::EchoTable() {
  for (int i = 0; i < kSlots; ++i) free_[i] = static_cast<std::uint16_t>(i);
}

Ip6 EchoTable::mapped(std::uint32_t addr) {
  Ip6 a{};
  if (addr == 0) return a;
  a[10] = a[11] = 0xff;
  for (int i = 0; i < 4; ++i) a[12 + i] = static_cast<std::uint8_t>(addr >> (24 - 8 * i));
  return a;
}

namespace {

// The IPv4 address (host byte order) of an IPv4-mapped one; none for other addresses.
std::optional<std::uint32_t> unmapped(const Ip6& a) {
  for (int i = 0; i < 10; ++i) {
    if (a[i] != 0) return std::nullopt;
  }
  if (a[10] != 0xff || a[11] != 0xff) return std::nullopt;
  return std::uint32_t{a[12]} << 24 | std::uint32_t{a[13]} << 16 | std::uint32_t{a[14]} << 8 | a[15];
}

}  // namespace

std::optional<std::uint16_t> EchoTable::reserve(const Ip6& addr, Clock::time_point deadline,
                                                std::optional<Clock::time_point> sent) {
  int index;
  {
    std::unique_lock lock(freeMu_);
    if (count_ == 0) {
      ++freeWaiters_;
      bool got = freeCv_.wait_until(lock, deadline, [&] { return count_ > 0; });
      --freeWaiters_;
      if (!got) return std::nullopt;
    }
    index = free_[head_];
    head_ = (head_ + 1) % kSlots;
    --count_;
  }
  Slot& s = slots_[index];
  std::lock_guard lock(s.mu);
  ++s.uses;
  s.seq = static_cast<std::uint16_t>(s.uses * kSlots + index);
  s.waiting = true;
  s.answered = false;
  s.addr = addr;
  s.status = EchoStatus::timedOut;
  s.sent = sent ? *sent : Clock::now();
  return s.seq;
}

EchoResult EchoTable::await(std::uint16_t seq, Clock::time_point deadline) {
  int index = seq % kSlots;
  Slot& s = slots_[index];
  EchoResult result;
  {
    std::unique_lock lock(s.mu);
    s.cv.wait_until(lock, deadline, [&] { return s.answered; });
    if (s.answered) {
      result.status = s.status;
      if (unmapped(s.addr)) {
        result.from = unmapped(s.from).value_or(0);
      } else {
        result.from6 = s.from;
      }
      result.rttMs = std::chrono::duration_cast<std::chrono::milliseconds>(s.got - s.sent).count();
      result.rttUs = std::chrono::duration_cast<std::chrono::microseconds>(s.got - s.sent).count();
    }
    s.waiting = false;
  }
  freeSlot(index);
  return result;
}

void EchoTable::release(std::uint16_t seq) {
  int index = seq % kSlots;
  {
    std::lock_guard lock(slots_[index].mu);
    slots_[index].waiting = false;
  }
  freeSlot(index);
}

void EchoTable::deliver(std::uint16_t seq, const Ip6& addr, EchoStatus status, Clock::time_point at,
                        const Ip6& from) {
  Slot& s = slots_[seq % kSlots];
  std::lock_guard lock(s.mu);
  // The first answer counts: a duplicate reply or a later error report changes nothing.
  if (!s.waiting || s.answered || s.seq != seq || s.addr != addr) return;
  s.answered = true;
  s.status = status;
  s.from = from;
  s.got = at;
  s.cv.notify_one();
}

void EchoTable::freeSlot(int index) {
  std::lock_guard lock(freeMu_);
  free_[(head_ + count_) % kSlots] = static_cast<std::uint16_t>(index);
  ++count_;
  if (freeWaiters_ > 0) freeCv_.notify_one();
}

}  // namespace zozuv
