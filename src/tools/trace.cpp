#include "tools/trace.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "net/ip_address.h"
#include "net/name_cache.h"

namespace zozuv {
namespace {

using namespace std::chrono_literals;

constexpr int kMaxProbeMs = 2000;
constexpr auto kSpreadStep = 15ms;      // times (ttl mod 8): the burst spread over 0 to 105 ms
constexpr auto kNameLimit = 2s;         // per reverse look-up
constexpr auto kUnwatched = 30s;        // no read-out for longer ends the trace
constexpr auto kLifetime = std::chrono::hours(6);

// The round period as the read-out gives it: whole seconds as an integer.
json intervalSeconds(std::chrono::milliseconds interval) {
  if (interval.count() % 1000 == 0) return interval.count() / 1000;
  return static_cast<double>(interval.count()) / 1000.0;
}

// One round: every ttl from 1 to count probed at once, each after its share of the spread.
std::vector<res> probeRound(const TraceOptions& options, const IpAddress& address, int count, int timeoutMs) {
  std::vector<res> results(static_cast<std::size_t>(count));
  auto one = [&](int ttl) {
    std::this_thread::sleep_for(kSpreadStep * (ttl % 8));
    results[static_cast<std::size_t>(ttl - 1)] =
        options.probe ? options.probe(address, ttl, timeoutMs) : probeTTL(address, ttl, timeoutMs);
  };
  std::vector<std::jthread> tasks;
  tasks.reserve(results.size());
  for (int ttl = 1; ttl <= count; ++ttl) {
    try {
      tasks.emplace_back(one, ttl);
    } catch (const std::system_error&) {
      one(ttl);  // no task to be had: this probe runs here, the others still at once
    }
  }
  return results;  // the tasks are joined before the results leave
}

// The names found so far, by address; guarded by the job's mu. A hop shows the name of the
// address that answered it last, so a hop whose router changes never keeps the old name.
using NameBook = std::map<std::string, std::string, std::less<>>;

void lookUpName(const std::shared_ptr<Job>& job, const std::shared_ptr<NameBook>& names, const std::string& ip,
                const Resolver& resolver) {
  auto addr = IpAddress::parse(ip);
  if (!addr) return;
  auto found = resolver.reverse(*addr, std::chrono::duration_cast<std::chrono::milliseconds>(kNameLimit));
  if (!found || found->empty()) return;
  std::string name = found->front();
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return;
  std::lock_guard lock(job->mu);
  (*names)[ip] = name;
  for (traceHop& h : job->hops) {
    if (h.IP == ip) h.Name = name;
  }
}

}  // namespace

int traceHopLimit(const Result<double>& maxHops) {
  if (!maxHops || std::isnan(*maxHops)) return kTraceDefaultHops;
  double n = std::trunc(*maxHops);
  if (n < 1) return 1;
  if (n > kTraceMaxHops) return kTraceMaxHops;
  return static_cast<int>(n);
}

Result<std::shared_ptr<Job>> startTrace(const std::string& host, int maxHops, int timeoutMs, TraceOptions options) {
  Resolved r = resolve4(host);
  std::optional<IpAddress> found = r.addr ? IpAddress::v4(*r.addr) : r.addr6;
  if (!found) return fail(fmt::format("نام «{}» پیدا نشد", host));
  IpAddress address = *found;
  maxHops = std::clamp(maxHops, 1, kTraceMaxHops);

  JobRegistry& registry = options.registry ? *options.registry : jobRegistry();
  auto job = registry.newJob("trace", maxHops);
  {
    std::lock_guard lock(job->mu);
    job->info = json{{"host", host}, {"ip", address.text()},
                     {"interval", intervalSeconds(options.interval)}, {"rounds", 0}};
    job->lastPoll = job->now();
  }
  options.registry = nullptr;  // the worker has no use for it
  try {
    std::thread([job, address, maxHops, timeoutMs, options = std::move(options)] {
      runTrace(job, address, maxHops, timeoutMs, options);
    }).detach();
  } catch (const std::system_error&) {
    // No task to be had: the trace cannot run, and a job left "running" would be polled until
    // the page gives up.
    std::lock_guard lock(job->mu);
    job->status = "cancelled";
  }
  return job;
}

void runTrace(const std::shared_ptr<Job>& job, const IpAddress& address, int maxHops, int timeoutMs,
              const TraceOptions& options) {
  int perProbe = std::clamp(timeoutMs, 1, kMaxProbeMs);
  int count = std::clamp(maxHops, 1, kTraceMaxHops);
  {
    std::lock_guard lock(job->mu);
    job->hops.clear();
    for (int hop = 1; hop <= count; ++hop) {
      traceHop h;
      h.Hop = hop;
      job->hops.push_back(std::move(h));
    }
  }
  std::int64_t rounds = 0;
  std::set<std::string, std::less<>> asked;  // addresses already handed to a look-up
  auto names = std::make_shared<NameBook>();
  // Look-ups under way, each with the flag it raises when done: finished ones are joined at
  // the next round, the rest when the trace has finished.
  struct Lookup {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread task;
  };
  std::vector<Lookup> lookups;

  while (!job->cancel.load()) {
    auto roundStart = std::chrono::steady_clock::now();
    std::vector<res> results = probeRound(options, address, count, perProbe);

    // The first hop where the target, or a router refusing the way to it, answered.
    int n = count;
    for (int i = 0; i < count; ++i) {
      if (results[i].reached || results[i].note == "unreachable") {
        n = i + 1;
        break;
      }
    }

    std::vector<std::string> fresh;
    bool unwatched, tooOld;
    {
      std::lock_guard lock(job->mu);
      // The hops beyond the target are dropped for good.
      if (job->hops.size() > static_cast<std::size_t>(n)) job->hops.resize(n);
      for (std::size_t i = 0; i < std::min(job->hops.size(), results.size()); ++i) {
        traceHop& h = job->hops[i];
        const res& r = results[i];
        std::string before = h.IP;
        h.add(r.ip, r.ok, r.reached, r.note, r.rtt);
        if (h.IP != before) {
          auto known = names->find(h.IP);
          h.Name = known == names->end() ? std::string() : known->second;
        }
        if (!h.IP.empty() && asked.insert(h.IP).second) fresh.push_back(h.IP);
      }
      job->done = job->Total = static_cast<std::int64_t>(job->hops.size());
      if (!job->info.is_object()) job->info = json::object();
      job->info["rounds"] = ++rounds;
      JobTime now = job->now();
      unwatched = now - job->lastPoll > kUnwatched;
      tooOld = now - job->created > kLifetime;
    }

    std::erase_if(lookups, [](const Lookup& l) { return l.done->load(); });
    for (std::string& ip : fresh) {
      auto done = std::make_shared<std::atomic<bool>>(false);
      auto task = [job, names, done, ip = std::move(ip), resolver = options.resolver] {
        lookUpName(job, names, ip, resolver);
        done->store(true);
      };
      try {
        lookups.push_back({done, std::jthread(std::move(task))});
      } catch (const std::system_error&) {
        // No task to be had: the hop goes without its name rather than hold up the rounds.
      }
    }

    if (unwatched || tooOld) break;
    // A stop cuts the wait short; a round that took longer than the period is followed at once.
    job->cancelCh.waitFor(roundStart + options.interval - std::chrono::steady_clock::now());
    count = n;
  }
  job->finish();
}

}  // namespace zozuv
