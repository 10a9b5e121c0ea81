#include "jobs/job.h"

#include <algorithm>

#include "os/random.h"

namespace zozuv {
namespace {

constexpr std::chrono::seconds kKeepFinished{1800};

// 6 random bytes as 12 lower-case hexadecimal digits, high nibble first.
std::string newJobId() { return randomHex(6); }

bool isResultKind(std::string_view kind) { return kind == "import" || kind == "backup" || kind == "restore"; }

std::mutex& vendorMu() {
  static std::mutex mu;
  return mu;
}

std::function<std::int64_t()>& vendorFn() {
  static std::function<std::int64_t()> fn;
  return fn;
}

std::int64_t vendorCount() {
  std::function<std::int64_t()> fn;
  {
    std::lock_guard lock(vendorMu());
    fn = vendorFn();
  }
  return fn ? fn() : 0;
}

}  // namespace

Job::Job(std::string id, std::string kind, std::int64_t total, JobClock clock)
    : ID(std::move(id)), Kind(std::move(kind)), created(clock()), Total(total), clock_(std::move(clock)) {}

bool Job::stop() {
  bool expected = false;
  if (!cancel.compare_exchange_strong(expected, true)) return false;
  cancelCh.raise();
  return true;
}

void Job::finish() {
  std::lock_guard lock(mu);
  status = cancel.load() ? "cancelled" : "done";
}

void Job::settle(Result<json> outcome) {
  std::lock_guard lock(mu);
  if (!outcome) {
    err = outcome.error().text;
    status = "error";
    return;
  }
  info = std::move(*outcome);
  done = Total;
  status = "done";
}

ojson Job::Dict() {
  std::lock_guard lock(mu);
  ojson d{{"id", ID}, {"kind", Kind}, {"total", Total}, {"done", done}, {"status", status}, {"error", err}};
  // The read-out is a copy made under mu, so encoding it never reads what a worker changes.
  // Lists are sorted through pointers; the job's own lists stay in completion order.
  if (isResultKind(Kind)) {
    d["results"] = ojson(info);
  } else if (Kind == "trace") {
    lastPoll = clock_();
    ojson list = ojson::array();
    for (const traceHop& h : hops) list.push_back(h.toJson());
    d["results"] = std::move(list);
    d["target"] = ojson(info);
  } else if (Kind == "ip") {
    std::vector<const ipResult*> sorted;
    sorted.reserve(ips.size());
    for (const ipResult& r : ips) sorted.push_back(&r);
    std::stable_sort(sorted.begin(), sorted.end(), [](const ipResult* a, const ipResult* b) { return a->key < b->key; });
    ojson list = ojson::array();
    for (const ipResult* r : sorted) list.push_back(r->toJson());
    d["results"] = std::move(list);
    d["vendors"] = vendorCount();
  } else {
    std::vector<const portResult*> sorted;
    sorted.reserve(ports.size());
    for (const portResult& p : ports) sorted.push_back(&p);
    std::stable_sort(sorted.begin(), sorted.end(), [](const portResult* a, const portResult* b) {
      return a->Port != b->Port ? a->Port < b->Port : a->Proto < b->Proto;
    });
    ojson list = ojson::array();
    for (const portResult* p : sorted) list.push_back(p->toJson());
    d["results"] = std::move(list);
    d["info"] = ojson(info);
  }
  return d;
}

JobRegistry::JobRegistry(JobClock clock) : clock_(std::move(clock)) {}

std::shared_ptr<Job> JobRegistry::newJob(std::string kind, std::int64_t total) {
  std::lock_guard lock(mu_);
  std::string id;
  do {
    id = newJobId();
  } while (jobs_.contains(id));  // a repeated id would hide one of the two jobs
  auto job = std::make_shared<Job>(id, std::move(kind), total, clock_);
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    Job& old = *it->second;
    bool running;
    {
      std::lock_guard jobLock(old.mu);
      running = old.status == "running";
    }
    // A job stopped here still reads "running" until its worker ends, so it stays.
    if (running && old.Kind == job->Kind) old.stop();
    if (!running && job->created - old.created > kKeepFinished) {
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
  jobs_.emplace(std::move(id), job);
  return job;
}

std::shared_ptr<Job> JobRegistry::getJob(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  return it == jobs_.end() ? nullptr : it->second;
}

JobRegistry& jobRegistry() {
  // Never destroyed: detached workers and request tasks may still reach it while the process ends.
  static JobRegistry* registry = new JobRegistry();
  return *registry;
}

std::shared_ptr<Job> newJob(std::string kind, std::int64_t total) { return jobRegistry().newJob(std::move(kind), total); }

std::shared_ptr<Job> getJob(std::string_view id) { return jobRegistry().getJob(id); }

void setVendorCount(std::function<std::int64_t()> count) {
  std::lock_guard lock(vendorMu());
  vendorFn() = std::move(count);
}

}  // namespace zozuv
