// The probe loop: one cycle every interval, outage state, events and the hourly retention pass.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "common/clock.h"
#include "common/log.h"
#include "monitor/monitor.h"
#include "monitor/ping.h"
#include "monitor/probe_slots.h"

namespace zozuv {
namespace {

constexpr std::size_t kRawTrimFloor = 64;   // raw samples a target keeps before any trim
constexpr std::size_t kAggTrimFloor = 120;  // minute aggregates kept before any trim
constexpr double kMinWait = 0.05;           // seconds between the end of a cycle and the next
constexpr auto kPrunePeriod = std::chrono::hours(1);

}  // namespace

void Monitor::Run() {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> lastPrune;  // empty: the first cycle always prunes
  for (;;) {
    auto start = Clock::now();
    zozuv::Cfg cfg = probeCycle();
    auto now = Clock::now();
    if (!lastPrune || now - *lastPrune > kPrunePeriod) {
      lastPrune = now;
      prune();
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (waitStop(std::max(kMinWait, static_cast<double>(cfg.interval) - elapsed))) return;
  }
}

void Monitor::runCycle() { probeCycle(); }

zozuv::Cfg Monitor::probeCycle() {
  auto start = std::chrono::steady_clock::now();
  zozuv::Cfg cfg = probeTargets();
  lastCycle_.store(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                   std::memory_order_relaxed);
  cycles_.fetch_add(1, std::memory_order_relaxed);
  return cfg;
}

zozuv::Cfg Monitor::probeTargets() {
  zozuv::Cfg cfg;
  std::vector<std::int64_t> ids;
  std::vector<std::string> hosts;
  {
    std::shared_lock lock(mu_);
    cfg = cfg_;
    for (auto id : idsLocked()) {
      const tstate& t = targets_.at(id);
      if (!t.enabled) continue;
      ids.push_back(id);
      hosts.push_back(t.host);
    }
  }
  if (ids.empty()) return cfg;

  int timeoutMs = static_cast<int>(cfg.timeout_ms);
  std::vector<float> results = probe ? probeSlots_.run(hosts, timeoutMs, probe) : pingMany(hosts, timeoutMs, probeSlots_);

  double now = nowF();  // one time stamp for every sample of the cycle
  std::vector<Row> rows;
  std::vector<Event> made;
  {
    std::unique_lock lock(mu_);
    QualityLimits limits;
    if (alerts_.loss_above > 0 || alerts_.rtt_above > 0) {
      limits = {alerts_.loss_above, alerts_.rtt_above, static_cast<double>(std::clamp<std::int64_t>(alerts_.quality_minutes, 1, 60)) * 60};
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      auto it = targets_.find(ids[i]);
      // Removed or switched off while its probe was out: the result no longer belongs anywhere.
      if (it == targets_.end() || !it->second.enabled) continue;
      tstate& t = it->second;
      float rtt = results[i];
      ++t.probes;
      if (std::isnan(rtt)) ++t.lost;

      t.addSample(Sample{now, rtt});
      if (t.samples.size() > kRawTrimFloor && t.samples.front().ts < now - kRawWindow) {
        t.trimSamples(now - kRawWindow);
      }
      rows.push_back(Row{t.id, now, rtt});
      t.addMin(now, rtt);
      // Waiting until aggregate #61 has aged out makes this trim run about once an hour.
      double aggFrom = now - kAggWindow;
      if (t.mins.size() > kAggTrimFloor && static_cast<double>(t.mins.minute(60) * 60) < aggFrom) {
        t.mins.dropBefore(aggFrom);
      }

      auto event = [&](const char* kind, double duration) {
        made.push_back(Event{0, t.id, t.name, t.host, now, kind, duration});
      };
      if (!std::isnan(rtt)) {
        if (t.state == "down") event("up", now - t.since);
        if (t.state != "up") {
          t.state = "up";
          t.since = now;
        }
        t.fails = 0;
      } else {
        ++t.fails;
        if (t.state != "down" && t.fails >= cfg.fail_threshold) {
          t.state = "down";
          t.since = now;
          ++t.outages;
          event("down", 0);
        }
      }
      if (auto change = t.quality.step(t.samples, limits, now, t.state == "up", t.since)) {
        event(change->kind, change->duration);
        made.back().measure = change->measure;
        made.back().value = change->value;
        made.back().limit = change->limit;
      }
    }
    memFrom_ = std::max(memFrom_, now - kRawWindow);
    for (auto& ev : made) {
      ev.id = nextEv_++;
      events_.push_back(ev);
    }
  }

  // The dashboard's text of this cycle is written now rather than by the next poll.
  statusRest();
  {
    // After Stop the files stay closed: a cycle that was probing while the program stopped
    // writes nothing, rather than reopening a file the process is about to leave.
    std::lock_guard stopping(stopMu_);
    if (stopped_) return cfg;
    if (auto ok = st_->Append(rows); !ok) logLine("write samples: " + ok.error().text);
    // An event that could not be appended (a full disk) would be missing from the file for
    // good: until a rewrite has put the whole list back, every cycle tries one instead.
    std::unique_lock log(eventLogMu_);
    for (const auto& ev : made) {
      if (eventLogBehind_) break;
      if (auto ok = st_->AppendEvent(ev); !ok) {
        logLine("write event: " + ok.error().text);
        eventLogBehind_ = true;
      }
    }
    if (eventLogBehind_) {
      log.unlock();
      if (auto ok = rewriteEventLog(); !ok) logLine("rewrite events: " + ok.error().text);
    }
  }
  queueAlerts(made);
  return cfg;
}

bool Monitor::waitStop(double seconds) {
  std::unique_lock lock(stopMu_);
  return stopCv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopped_; });
}

void Monitor::Stop() {
  {
    // Waits for a cycle that is writing its samples, so the files close on whole records.
    std::lock_guard lock(stopMu_);
    if (stopped_) return;
    stopped_ = true;
  }
  stopCv_.notify_all();
  st_->Close();
}

void Monitor::prune() {
  auto days = Cfg().retention_days;
  st_->Prune(static_cast<int>(days));

  bool dropped = false;
  {
    double cutoff = nowF() - static_cast<double>(days) * 86400;
    std::unique_lock lock(mu_);
    auto firstKept = std::find_if(events_.begin(), events_.end(), [&](const Event& ev) { return !(ev.ts < cutoff); });
    if (firstKept != events_.begin()) {
      events_.erase(events_.begin(), firstKept);
      dropped = true;
    }
  }
  if (dropped) {
    if (auto ok = rewriteEventLog(); !ok) logLine("rewrite events: " + ok.error().text);
  }
}

zozuv::Status Monitor::rewriteEventLog() {
  std::lock_guard log(eventLogMu_);
  std::vector<Event> all;
  {
    std::shared_lock lock(mu_);
    all = events_;
  }
  auto ok = st_->RewriteEvents(all);
  eventLogBehind_ = !ok;
  return ok;
}

void Monitor::queueAlerts(const std::vector<Event>& events) {
  if (events.empty()) return;
  EventSink sink;
  {
    std::lock_guard lock(sinkMu_);
    sink = sink_;
  }
  if (sink) sink(events);
}

void Monitor::setEventSink(EventSink sink) {
  std::lock_guard lock(sinkMu_);
  sink_ = std::move(sink);
}

}  // namespace zozuv
