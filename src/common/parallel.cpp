#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

namespace zozuv {
namespace {

constexpr std::size_t kMostWorkers = 16;

std::size_t processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

std::size_t workerCount(std::size_t n) { return std::max<std::size_t>(1, std::min({n, processors(), kMostWorkers})); }

void forEachIndex(std::size_t n, const std::function<void(std::size_t, std::size_t)>& work) {
  if (n == 0) return;
  std::size_t workers = workerCount(n);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex errorMu;
  std::exception_ptr error;
  auto run = [&](std::size_t worker) {
    try {
      for (std::size_t i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < n;) work(i, worker);
    } catch (...) {
      std::lock_guard lock(errorMu);
      if (!error) error = std::current_exception();
      failed = true;
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      threads.emplace_back(run, w);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the ones running share the work
    }
  }
  run(0);
  for (auto& t : threads) t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace zozuv
