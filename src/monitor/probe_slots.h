#pragma once
// Runs one probe per host with at most `slots` probes in flight; result i belongs to host i
// (NaN = no reply). The calling thread takes part, so n hosts need at most slots - 1 workers.
// The workers stay between calls (each started at its first need): a probe cycle every second
// does not start dozens of threads each time.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zozuv {

using ProbeFn = std::function<double(const std::string& host, int timeoutMs)>;

class ProbeSlots {
 public:
  explicit ProbeSlots(std::size_t slots = 64) : slots_(std::max<std::size_t>(slots, 1)) {}
  ~ProbeSlots();
  ProbeSlots(const ProbeSlots&) = delete;
  ProbeSlots& operator=(const ProbeSlots&) = delete;

  // One probe per host; one call at a time.
  std::vector<float> run(const std::vector<std::string>& hosts, int timeoutMs, const ProbeFn& probe);

 private:
  struct Batch;
  void serve();

  const std::size_t slots_;
  std::mutex runMu_;  // one run at a time
  std::mutex mu_;
  std::condition_variable wake_, idle_;
  Batch* batch_ = nullptr;     // the run under way, while workers may still join it
  std::uint64_t round_ = 0;    // counts the runs, so that a worker joins each one once
  std::size_t active_ = 0;     // workers inside a run
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace zozuv
