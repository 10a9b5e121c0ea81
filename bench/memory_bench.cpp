// Resident memory per raw sample held by the Monitor: 200 targets with a full 24 h window at
// interval 2, loaded from sample files through Monitor::create. The reference is the 12-byte
// record of the sample files; the goal is at most 12.5 bytes per sample.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "bench/bench_util.h"
#include "monitor/monitor.h"

namespace {

constexpr int kTargets = 200;
constexpr long kPerTarget = 43650;  // 87,300 s of samples at interval 2

double residentBytes() {
  long size = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

int main() {
  using namespace zozuv;
  TempDir data("memory-bench");
  // A few seconds of margin, so that the whole window is still inside 24 h 15 min at load.
  bench::writeCraftedData(data.str(), kTargets, nowF() - Monitor::kRawWindow + 3, 2, kPerTarget);
  auto store = Store::open(data.str());
  if (!store) {
    std::fprintf(stderr, "open: %s\n", store.error().text.c_str());
    return 1;
  }

  double before = residentBytes();
  auto mon = Monitor::create(**store);
  if (!mon) {
    std::fprintf(stderr, "create: %s\n", mon.error().text.c_str());
    return 1;
  }
  double after = residentBytes();
  ::malloc_trim(0);
  double trimmed = residentBytes();

  double memFrom = (*mon)->memFrom();
  long samples = 0;
  for (int id = 1; id <= kTargets; ++id) samples += static_cast<long>((*mon)->samplesSince(id, memFrom).size());

  // The raw sample buffers alone, without the minute aggregates and the rest of the Monitor.
  double bufBefore = residentBytes();
  std::vector<SampleBuffer> bufs(kTargets);
  for (auto& b : bufs) {
    for (long i = 0; i < kPerTarget; ++i) b.push_back({static_cast<double>(i), 1.0f});
  }
  double bufAfter = residentBytes();
  // The minute aggregates that go with them (one per 30 samples at interval 2).
  std::vector<std::deque<minAgg>> aggs(kTargets);
  for (auto& a : aggs) {
    for (long m = 0; m < kPerTarget / 30 + 1; ++m) a.push_back({m, 30, 0, 30});
  }
  double aggAfter = residentBytes();

  double perSample = (after - before) / static_cast<double>(samples);
  std::printf("memory_bench: %d targets, %ld raw samples in memory (%ld expected)\n", kTargets, samples,
              kTargets * kPerTarget);
  std::printf("  Monitor::create resident growth  %.1f MiB = %.2f bytes per sample, ratio %.3f to the 12-byte record\n",
              (after - before) / 1048576, perSample, perSample / 12);
  std::printf("  after malloc_trim               %.1f MiB = %.2f bytes per sample\n", (trimmed - before) / 1048576,
              (trimmed - before) / static_cast<double>(samples));
  std::printf("  raw sample buffers alone        %.2f bytes per sample, ratio %.3f\n",
              (bufAfter - bufBefore) / (kTargets * static_cast<double>(kPerTarget)),
              (bufAfter - bufBefore) / (kTargets * static_cast<double>(kPerTarget)) / 12);
  std::printf("  minute aggregates alone         %.2f bytes per sample\n",
              (aggAfter - bufAfter) / (kTargets * static_cast<double>(kPerTarget)));
  std::printf("  goal: at most 12.5 bytes per sample (%s for the whole monitor)\n", perSample <= 12.5 ? "met" : "missed");
  return 0;
}
