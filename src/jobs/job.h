#pragma once
// Background jobs that the page starts and then polls: scans, traces, imports, backups and
// restores. A Job is shared by the registry, its worker tasks and the HTTP handlers. Lock
// order: the registry's lock, then a job's mu, then whatever a read-out calls (the vendor
// table's lock); never the reverse.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "jobs/cancel_signal.h"
#include "jobs/results.h"

namespace zozuv {

// The monotonic clock that jobs are timed with; tests put a clock of their own in its place.
using JobTime = std::chrono::steady_clock::time_point;
using JobClock = std::function<JobTime()>;

class Job {
 public:
  // Jobs are made by JobRegistry::newJob; `clock` gives `created` and later read-out times.
  Job(std::string id, std::string kind, std::int64_t total, JobClock clock);
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Written before the job is shared and never changed: read without the lock.
  const std::string ID;    // 12 lower-case hexadecimal digits
  const std::string Kind;  // "ip", "port", "trace", "import", "backup" or "restore"
  const JobTime created;

  // Only ever goes from false to true; workers read it before each unit of work.
  std::atomic<bool> cancel{false};
  // Raised exactly once, by the call of stop() that sets `cancel`.
  CancelSignal cancelCh;

  // Guards every field below.
  std::mutex mu;
  std::int64_t Total;
  std::int64_t done = 0;
  std::string status = "running";  // then "done", "cancelled" or "error"
  std::string err;
  std::vector<ipResult> ips;       // completion order
  json info;                       // kind-specific; null until the worker sets it
  std::vector<traceHop> hops;      // index = hop - 1
  JobTime lastPoll{};              // last read-out of a trace
  std::vector<portResult> ports;   // completion order

  // Sets the cancel flag and raises the signal if the flag was not yet set. True for the call
  // that did so; every later call changes nothing.
  bool stop();

  // A tool worker's last step: status "cancelled" when the flag is set, else "done".
  void finish();

  // The last step of a worker whose work gives a value or an error: status "error" with the
  // error's text, or "done" with every unit done and the value as `info` (the read-out's
  // "results").
  void settle(Result<json> outcome);

  // The read-out the page polls, built under mu: "id", "kind", "total", "done", "status",
  // "error", then by kind "results" (sorted copies for "ip" and "port") with "vendors" (ip),
  // "target" (trace) or "info" (port and any other tool). Reading a trace refreshes lastPoll.
  ojson Dict();

  // The job's clock, for workers that compare against `created` or `lastPoll`.
  JobTime now() const { return clock_(); }

 private:
  JobClock clock_;
};

// The process-wide table of jobs by id. Entries leave it only through the sweep in newJob:
// a job that is no longer running and was created more than 30 minutes ago.
class JobRegistry {
 public:
  explicit JobRegistry(JobClock clock = std::chrono::steady_clock::now);

  // Creates and registers a job with status "running". Every running job of the same kind is
  // stopped (the new one replaces it) and finished old jobs are swept out.
  std::shared_ptr<Job> newJob(std::string kind, std::int64_t total);

  // Nothing for an id that was never made or has been swept.
  std::shared_ptr<Job> getJob(std::string_view id) const;

 private:
  JobClock clock_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Job>, std::less<>> jobs_;
};

// The process-wide registry and its two operations.
JobRegistry& jobRegistry();
std::shared_ptr<Job> newJob(std::string kind, std::int64_t total);
std::shared_ptr<Job> getJob(std::string_view id);

// Where the read-out of an "ip" job gets its "vendors" figure (the number of 24-bit prefixes
// in the vendor table); until a source is set the figure is 0. Called under the job's mu.
void setVendorCount(std::function<std::int64_t()> count);

}  // namespace zozuv
