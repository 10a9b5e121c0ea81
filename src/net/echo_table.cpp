#include "net/echo_table.h"

namespace zozuv {

static_assert(65536 % EchoTable::kSlots == 0);

EchoTable::EchoTable() {
  for (int i = 0; i < kSlots; ++i) free_[i] = static_cast<std::uint16_t>(i);
}

std::optional<std::uint16_t> EchoTable::reserve(std::uint32_t addr, Clock::time_point deadline,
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
      result.from = s.from;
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

void EchoTable::deliver(std::uint16_t seq, std::uint32_t addr, EchoStatus status, Clock::time_point at,
                        std::uint32_t from) {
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
