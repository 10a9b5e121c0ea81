// Resident memory per raw sample held by the Monitor with both of its windows full: 100
// targets with samples every 2 s over the whole aggregate window (7 days 1 h), loaded from
// sample files through Monitor::create, so each holds 24 h 15 min of raw samples and a week of
// minute aggregates. The reference is the 12-byte record of the sample files; the goal is at
// most 14 bytes per raw sample for the whole monitor.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "bench/bench_util.h"
#include "monitor/monitor.h"

namespace {

constexpr int kTargets = 100;
constexpr double kStep = 2;
// A few seconds of margin, so that the whole span is still inside the window at load.
constexpr double kMargin = 5;
constexpr long kPerTarget = static_cast<long>((zozuv::Monitor::kAggWindow - kMargin) / kStep);
constexpr long kRawPerTarget = static_cast<long>((zozuv::Monitor::kRawWindow - kMargin) / kStep);

double residentBytes() {
  long size = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

int main() {
  using namespace zozuv;
  TempDir data("memory-bench");
  bench::writeCraftedData(data.str(), kTargets, nowF() - Monitor::kAggWindow + kMargin, kStep, kPerTarget);
  auto store = Store::open(data.str());
  if (!store) {
    std::fprintf(stderr, "open: %s\n", store.error().text.c_str());
    return 1;
  }

  ::malloc_trim(0);
  double before = residentBytes();
  struct mallinfo2 heldBefore = mallinfo2();
  auto mon = Monitor::create(**store);
  if (!mon) {
    std::fprintf(stderr, "create: %s\n", mon.error().text.c_str());
    return 1;
  }
  double after = residentBytes();
  struct mallinfo2 heldAfter = mallinfo2();
  double held = static_cast<double>(heldAfter.uordblks + heldAfter.hblkhd) -
                static_cast<double>(heldBefore.uordblks + heldBefore.hblkhd);
  // Whatever the allocator still keeps of the reads of the files (the Monitor trims after
  // loading, so little or nothing).
  ::malloc_trim(0);
  double trimmed = residentBytes();

  double memFrom = (*mon)->memFrom();
  long samples = 0;
  for (int id = 1; id <= kTargets; ++id) samples += static_cast<long>((*mon)->samplesSince(id, memFrom).size());
  auto perRaw = [&](double bytes) { return bytes / static_cast<double>(samples); };

  // The raw sample buffers alone, without the minute aggregates and the rest of the Monitor.
  double bufBefore = residentBytes();
  std::vector<SampleBuffer> bufs(kTargets);
  for (auto& b : bufs) {
    for (long i = 0; i < kRawPerTarget; ++i) b.push_back({static_cast<double>(i), 1.0f});
  }
  double bufAfter = residentBytes();
  // The minute aggregates that go with them: a week of minutes of 30 probes each.
  constexpr long kMinutes = static_cast<long>(Monitor::kAggWindow / 60);
  std::vector<MinuteAggs> aggs(kTargets);
  for (auto& a : aggs) {
    for (long m = 0; m < kMinutes; ++m) a.push_back({m, 30, m % 7 == 0, 30 * 1234 + m % 1000});
  }
  double aggAfter = residentBytes();

  double perSample = perRaw(after - before);
  std::printf("memory_bench: %d targets, %ld raw samples in memory (about %ld expected) and a week of minute "
              "aggregates each\n",
              kTargets, samples, kTargets * kRawPerTarget);
  std::printf("  Monitor::create resident growth  %.1f MiB = %.2f bytes per raw sample, ratio %.3f to the 12-byte record\n",
              (after - before) / 1048576, perSample, perSample / 12);
  std::printf("  after malloc_trim               %.1f MiB = %.2f bytes per raw sample\n", (trimmed - before) / 1048576,
              perRaw(trimmed - before));
  std::printf("  allocated and still in use      %.1f MiB = %.2f bytes per raw sample\n", held / 1048576, perRaw(held));
  std::printf("  raw sample buffers alone        %.2f bytes per raw sample\n",
              (bufAfter - bufBefore) / (kTargets * static_cast<double>(kRawPerTarget)));
  std::printf("  minute aggregates alone         %.2f bytes per raw sample, %.2f bytes per aggregate\n",
              (aggAfter - bufAfter) / (kTargets * static_cast<double>(kRawPerTarget)),
              (aggAfter - bufAfter) / (kTargets * static_cast<double>(kMinutes)));
  std::printf("  goal: at most 14 bytes per raw sample (%s for the whole monitor)\n", perSample <= 14 ? "met" : "missed");
  return 0;
}
