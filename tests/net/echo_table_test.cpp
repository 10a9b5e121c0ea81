#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "net/echo_table.h"

namespace zozuv {
namespace {

using namespace std::chrono_literals;
using Clock = EchoTable::Clock;

constexpr std::uint32_t kA = 0x7f000001, kB = 0x7f000002;

class EchoTableTest : public ::testing::Test {
 protected:
  EchoTable table;
  Clock::time_point sent = Clock::now();
  Clock::time_point later = sent + 60s;

  std::uint16_t take(std::uint32_t addr = kA) {
    auto seq = table.reserve(addr, later, sent);
    EXPECT_TRUE(seq.has_value());
    return seq.value_or(0);
  }
  // Waits for seq, already answered or not, without waiting out a time-out.
  EchoResult collect(std::uint16_t seq) { return table.await(seq, Clock::now()); }
};

TEST_F(EchoTableTest, RoundTripIsWholeMillisecondsRoundedDown) {
  struct Case {
    Clock::duration after;
    std::int64_t ms;
    std::int64_t us;
  };
  for (auto c : {Case{0us, 0, 0}, Case{999us, 0, 999}, Case{1000us, 1, 1000}, Case{1999us, 1, 1999},
                 Case{12'700us, 12, 12'700}, Case{std::chrono::nanoseconds(1'999), 0, 1}}) {
    auto seq = take();
    table.deliver(seq, kA, EchoStatus::success, sent + c.after);
    EchoResult r = collect(seq);
    EXPECT_EQ(r.status, EchoStatus::success);
    EXPECT_EQ(r.rttMs, c.ms);
    EXPECT_EQ(r.rttUs, c.us);
    EXPECT_EQ(r.from, kA);
  }
}

TEST_F(EchoTableTest, Ipv6ProbesAreMatchedOnTheWholeAddressAndNameTheirSender) {
  const Ip6 target = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  Ip6 router = target, sameLowBits = target;
  router[15] = 1;
  sameLowBits[3] = 0xb9;  // differs only above the low 32 bits
  auto seq = table.reserve(target, later, sent);
  ASSERT_TRUE(seq.has_value());
  table.deliver(*seq, sameLowBits, EchoStatus::success, sent + 1ms);
  table.deliver(*seq, EchoTable::mapped(0x00000002), EchoStatus::success, sent + 1ms);
  table.deliver(*seq, target, EchoStatus::timeExceeded, sent + 3'250us, router);
  EchoResult r = collect(*seq);
  EXPECT_EQ(r.status, EchoStatus::timeExceeded);
  EXPECT_EQ(r.from6, router);
  EXPECT_EQ(r.from, 0u);
  EXPECT_EQ(r.rttUs, 3'250);
  // An IPv4 probe names its sender in from only.
  auto seq4 = take(kA);
  table.deliver(seq4, kA, EchoStatus::success, sent + 1ms);
  EchoResult r4 = collect(seq4);
  EXPECT_EQ(r4.from, kA);
  EXPECT_EQ(r4.from6, Ip6{});
}

TEST_F(EchoTableTest, AReportNamesTheRouterThatSentItAndItsRoundTrip) {
  constexpr std::uint32_t kRouter = 0xc6124702;
  for (EchoStatus status : {EchoStatus::timeExceeded, EchoStatus::unreachable}) {
    auto seq = take(kA);
    table.deliver(seq, kA, status, sent + 2'500us, kRouter);
    EchoResult r = collect(seq);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.from, kRouter);
    EXPECT_EQ(r.rttMs, 2);
    EXPECT_EQ(r.rttUs, 2'500);
  }
  // A report is matched by the request it quotes, not by who sent it.
  auto seq = take(kA);
  table.deliver(seq, kRouter, EchoStatus::timeExceeded, sent, kRouter);
  EchoResult r = collect(seq);
  EXPECT_EQ(r.status, EchoStatus::timedOut);
  EXPECT_EQ(r.from, 0u);
  EXPECT_EQ(r.rttUs, 0);
}

TEST_F(EchoTableTest, AnswersThatAreNotForTheWaitingProbeAreIgnored) {
  auto seq = take(kA);
  table.deliver(static_cast<std::uint16_t>(seq + 1), kA, EchoStatus::success, sent);  // another number
  table.deliver(seq, kB, EchoStatus::success, sent);                                  // another host
  EXPECT_EQ(collect(seq).status, EchoStatus::timedOut);
}

TEST_F(EchoTableTest, ALateReplyNeverReachesTheNextUserOfItsSlot) {
  // Fill the ring once so that the next reservation reuses the first slot.
  auto first = take();
  EXPECT_EQ(collect(first).status, EchoStatus::timedOut);
  std::vector<std::uint16_t> seqs;
  for (int i = 1; i < EchoTable::kSlots; ++i) seqs.push_back(take());
  auto reused = take();
  EXPECT_EQ(reused % EchoTable::kSlots, first % EchoTable::kSlots);
  EXPECT_NE(reused, first);
  table.deliver(first, kA, EchoStatus::success, sent);
  EXPECT_EQ(collect(reused).status, EchoStatus::timedOut);
  for (auto s : seqs) table.release(s);
}

TEST_F(EchoTableTest, TheFirstAnswerCounts) {
  auto seq = take();
  table.deliver(seq, kA, EchoStatus::unreachable, sent + 2ms);
  table.deliver(seq, kA, EchoStatus::success, sent + 3ms);
  EXPECT_EQ(collect(seq).status, EchoStatus::unreachable);
}

TEST_F(EchoTableTest, AFullTableMakesTheNextProbeWaitForAFreeSlot) {
  std::vector<std::uint16_t> seqs;
  std::set<std::uint16_t> distinct;
  for (int i = 0; i < EchoTable::kSlots; ++i) {
    seqs.push_back(take());
    distinct.insert(seqs.back());
  }
  EXPECT_EQ(distinct.size(), seqs.size());
  EXPECT_FALSE(table.reserve(kA, Clock::now() + 1ms).has_value());

  std::optional<std::uint16_t> got;
  std::thread waiter([&] { got = table.reserve(kB, Clock::now() + 60s); });
  table.release(seqs[5]);
  waiter.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got % EchoTable::kSlots, seqs[5] % EchoTable::kSlots);
  table.deliver(*got, kB, EchoStatus::success, Clock::now());
  EXPECT_EQ(collect(*got).status, EchoStatus::success);
}

TEST_F(EchoTableTest, AWaitingProbeWakesWhenItsAnswerArrives) {
  auto seq = table.reserve(kA, Clock::now() + 1h);
  ASSERT_TRUE(seq.has_value());
  std::thread receiver([&] { table.deliver(*seq, kA, EchoStatus::success, Clock::now()); });
  EchoResult r = table.await(*seq, Clock::now() + 1h);  // a missed wake-up would hang here
  receiver.join();
  EXPECT_EQ(r.status, EchoStatus::success);
}

}  // namespace
}  // namespace zozuv
