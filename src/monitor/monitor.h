#pragma once
// The Monitor holds all monitoring state: targets with their live state, settings, events,
// the page's layout and the backup and alert settings. Its reader/writer lock mu_ guards all
// of it and is never held while probing or doing file I/O; the Store's lock is taken after
// mu_ or without it. Methods ending in "Locked" expect the caller to hold mu_.
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "monitor/counting_mutex.h"
#include "monitor/minute_aggs.h"
#include "monitor/probe_slots.h"
#include "monitor/quality.h"
#include "monitor/recent_window.h"
#include "monitor/sample_buffer.h"
#include "monitor/smoke.h"
#include "storage/store.h"
#include "storage/types.h"

namespace zozuv {

// Characters of a target's name that are kept; the rest of a longer name is cut.
inline constexpr std::size_t kMaxTargetName = 80;

// A target with its live state.
// The small fields come first, next to the target's own: a read of every target (/metrics)
// then touches a few cache lines of each rather than reaching past the large windows.
struct tstate : Target {
  int fails = 0;            // consecutive lost probes
  std::string state = "unknown";
  double since = 0;         // when the current state began
  // Counted by the probe loop since the process started (the figures of /metrics).
  std::uint64_t probes = 0;   // probes sent
  std::uint64_t lost = 0;     // of them, unanswered
  std::uint64_t outages = 0;  // times it went down
  SampleBuffer samples;     // raw samples of the last 24 h 15 min, ascending
  MinuteAggs mins;          // minute aggregates of the last 7 days 1 h, ascending
  RecentWindow recent;      // the dashboard's figures over the newest 300 of samples
  QualityWatch quality;     // loss and median over the alert settings' minutes
  void addMin(double ts, float rtt);
  // Appends a sample to samples and recent; trimSamples drops those before ts from both.
  void addSample(const Sample& s);
  void trimSamples(double ts);
};

struct AddItem {
  std::string host;
  std::string name;
};

// One row of a report; absent figures are NaN and come out as null.
struct ReportRow {
  std::int64_t id = 0;
  std::string name, host;
  std::int64_t sent = 0, received = 0;
  double loss = NAN, min = NAN, avg = NAN, max = NAN, jitter = NAN, p95 = NAN;
  std::int64_t outages = 0;
  double downtime = 0, longest = 0;
  bool still_down = false;
  double availability = NAN, first = NAN, last = NAN;
  std::int64_t degraded = 0;  // times its quality fell below the alert limits in the period
  ojson toJson() const;  // members in the fixed order of a report row
};

// The figures /metrics reports, copied under the read lock in one pass.
struct MetricsSnapshot {
  struct Target {
    std::int64_t id = 0;
    std::string name, host, state;
    bool enabled = false;
    double since = 0;
    float last = NAN;  // the newest sample's round-trip time; NaN when it was lost or there is none
    std::uint64_t probes = 0, lost = 0, outages = 0;
    bool degraded = false;  // its loss or median is above an alert limit
  };
  std::vector<Target> targets;  // in display order
  std::int64_t interval = 0;    // seconds
  std::uint64_t cycles = 0;     // probe cycles since the process started
  double lastCycle = NAN;       // seconds the newest cycle took; NaN before the first
};

class Monitor {
 public:
  // Memory windows of the probe loop (seconds).
  static constexpr double kRawWindow = 87300;   // 24 h 15 min
  static constexpr double kAggWindow = 608400;  // 7 days 1 h

  // Loads the configuration, normalizes it, rebuilds each target's memory from disk and
  // loads the event log (NewMonitor).
  static Result<std::unique_ptr<Monitor>> create(Store& st);

  // Targets and settings.
  Result<int> Add(std::vector<AddItem> items);
  void Remove(std::int64_t id);
  zozuv::Status Update(std::int64_t id, const json& fields);
  void Reorder(const std::vector<std::int64_t>& ids);
  Result<zozuv::Cfg> SetCfg(const json& fields);
  zozuv::Cfg Cfg() const;
  std::string UI() const;
  void SetUI(std::string bytes);
  std::pair<std::string, std::string> targetLabel(std::int64_t id) const;
  std::set<std::string> hostSet() const;
  std::string String() const;

  // Probe loop.
  void Run();
  // One probe cycle without the wait (Run calls it; tests drive it directly).
  void runCycle();
  void Stop();
  void prune();
  void reloadMemory(const std::set<std::int64_t>& ids);
  // The hand-over of each probe pass's new events to whatever start-up attached (the alert
  // queue); an empty list is not handed on, and without a sink the events go nowhere.
  void queueAlerts(const std::vector<Event>& events);
  using EventSink = std::function<void(const std::vector<Event>&)>;
  void setEventSink(EventSink sink);
  // Waits up to `seconds` for the stop signal; true when it fired (at once if it already had).
  // The background loops wait here, so that they end at their next wait after Stop.
  bool waitStop(double seconds);
  // The probe the loop calls for each host, when a test sets one before Run; unset, the loop
  // probes all hosts of a cycle together through pingMany.
  std::function<double(const std::string& host, int timeoutMs)> probe;

  // Live views.
  json Status();
  // The dashboard as JSON text, the form the web reply sends; the second form replaces the
  // contents of out, keeping its allocation.
  std::string StatusText();
  void StatusText(std::string& out);
  std::vector<Event> Events(int limit, std::int64_t id);
  json History(std::int64_t id, double range);
  json Wall(const std::optional<std::vector<std::int64_t>>& ids, double range, double since);
  std::vector<Sample> samplesSince(std::int64_t id, double since);
  std::vector<Sample> samplesRange(std::int64_t id, double from, double to);
  MetricsSnapshot Metrics() const;
  // The distribution of a target's round-trip times over [from, to] in `buckets` buckets of
  // equal length (smoke.cpp); an unknown target is an error.
  Result<SmokeResult> Smoke(std::int64_t id, double from, double to, int buckets);

  // Reports.
  std::vector<ReportRow> Report(const std::vector<std::int64_t>& ids, double from, double to);

  // Alert settings as stored (secrets in their protected form).
  AlertCfg Alerts() const;
  // Changes the alert settings under the write lock and saves the configuration. `change`
  // runs under the lock: it must not block, probe or touch the network.
  void changeAlerts(const std::function<void(AlertCfg&)>& change);
  // Backup settings (backup_state.cpp). Every change, the bookkeeping included, goes through
  // updateBackup: `change` runs under the write lock and the configuration is saved after it.
  BackupCfg Backup() const;
  void updateBackup(const std::function<void(BackupCfg&)>& change);
  // Whether the page should remind the user to download a backup now.
  bool remindBackup() const;

  // What a backup archive holds, copied under the read lock: the targets in display order.
  struct Snapshot {
    std::int64_t nextID = 0;
    zozuv::Cfg cfg;
    std::string ui;
    std::vector<Target> targets;
    std::vector<Event> events;
  };
  Snapshot snapshot() const;

  // The two steps of a restore that change the monitor's state (the archive itself is read
  // by the backup subsystem). mergeTargets matches the archive's targets by host (letter case
  // ignored), adds the missing ones, optionally takes over the settings and the page state
  // (with the target ids in its "layout" and "ranges" mapped), and saves; it removes nothing
  // but names the targets whose host is not in the archive.
  struct RestoreSettings {
    zozuv::Cfg cfg;
    std::string ui;
  };
  struct TargetMerge {
    std::map<std::int64_t, std::int64_t> idMap;  // archive id -> id here
    int added = 0;
    int updated = 0;
    std::vector<std::int64_t> absent;  // ids here whose host the archive does not have
  };
  TargetMerge mergeTargets(const std::vector<Target>& archive, const std::optional<RestoreSettings>& settings);
  // Adds the archive's events of mapped targets that are not held yet (same target, kind and
  // time to the tenth of a second), sorts all by time and rewrites the event log. The number
  // added, or the event log's write error.
  Result<int> mergeEvents(const std::vector<Event>& archive, const std::map<std::int64_t, std::int64_t>& idMap);

  // The two steps of a MultiPing import that change the monitor's state (import_state.cpp);
  // the files themselves are read by the importers. ensureTargets finds each item's target by
  // its cleaned host (letter case ignored) or adds it at the end of the list, names a target
  // that was never named (its name still its host), saves when anything changed, and maps each
  // item's host text, lower-cased as the item wrote it, to the target's id. Items whose host
  // cleanHost refuses are left out.
  struct TargetMap {
    std::map<std::string, std::int64_t> ids;
    int added = 0;
    int renamed = 0;
  };
  TargetMap ensureTargets(const std::vector<AddItem>& items);
  // Replaces the events of each target in spans[target] = {from, to} (both ends included) by
  // the fresh ones, which get the target's name and host and new ids; sorts all by time and
  // rewrites the event log (its write error is returned, memory holds the events anyway).
  zozuv::Status importEvents(std::vector<Event> fresh, const std::map<std::int64_t, std::pair<double, double>>& spans);

  Store& store() { return *st_; }
  double memFrom() const;

 private:
  friend struct MonitorPeek;  // tests look at the live state directly
  explicit Monitor(Store& st) : st_(&st) {}
  void saveLocked();
  std::vector<std::int64_t> idsLocked() const;
  // The targets in display order (order, then id), without a look-up by id for each.
  std::vector<const tstate*> inOrderLocked() const;
  // Fills a target's samples and minute aggregates from what was read from disk.
  static void fillMemory(tstate& t, const std::vector<Sample>& read, double now);
  class MemoryBuild;
  // A target's memory as the sample files hold it at `now`, built without any lock.
  MemoryBuild buildMemory(std::int64_t id, double now);
  // Fills every target's memory from disk at start, as reloadMemory does.
  void loadMemory(double now);
  // The in-memory samples of t with from <= ts <= to.
  static std::vector<Sample> samplesInMemoryLocked(const tstate& t, double from, double to);
  // One probe cycle, counted and timed; returns the settings it ran with, so that Run waits
  // by the same interval.
  zozuv::Cfg probeCycle();
  zozuv::Cfg probeTargets();
  // Rewrites the event log from the events held now. Rewrites and the probe loop's appends
  // take eventLogMu_ in turn, and a rewrite copies the list only once it holds it, so an
  // older list is never written over a newer one. A success clears eventLogBehind_.
  zozuv::Status rewriteEventLog();
  // The dashboard after its "now": settings, targets and events as JSON text, written again
  // only after a change of the monitoring state (any exclusive lock of mu_).
  std::shared_ptr<const std::string> statusRest();

  mutable CountingSharedMutex mu_;
  Store* st_;
  zozuv::Cfg cfg_;
  std::int64_t nextID_ = 1;
  std::map<std::int64_t, tstate> targets_;
  std::vector<Event> events_;
  std::int64_t nextEv_ = 1;
  std::string ui_;
  std::string saveError_;  // why the last save of config.json failed; empty after a good one
  double memFrom_ = 0;
  BackupCfg bk_;
  AlertCfg alerts_;

  // The event log's writers, taken before mu_ and the Store's lock. eventLogBehind_: an
  // event held in memory is missing from the file (an append failed), so the next cycle
  // rewrites the whole log instead of appending.
  std::mutex eventLogMu_;
  bool eventLogBehind_ = false;

  std::mutex sinkMu_;  // guards sink_ alone, so handing events over never waits for mu_
  EventSink sink_;

  // The probes of a cycle, at most 64 at once, on workers kept from cycle to cycle.
  ProbeSlots probeSlots_{64};

  // Probe cycles run and the newest one's duration; written by the probe loop only.
  std::atomic<std::uint64_t> cycles_{0};
  std::atomic<double> lastCycle_{NAN};

  // The last text of statusRest and the count of mu_'s exclusive locks it was written at.
  std::mutex statusMu_;
  std::shared_ptr<const std::string> statusRest_;
  std::uint64_t statusWrites_ = 0;

  // The one-shot stop signal. Its lock is also held while a cycle writes the sample files
  // and the event log, so that once Stop has closed them nothing writes again.
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stopped_ = false;
};

// Loose readers of decoded page values.
bool toBool(const json& v);
Result<double> toNumber(const json& v);
// Trims, drops an http:// or https:// prefix and any path, and checks the host's characters.
Result<std::string> cleanHost(const std::string& text);

}  // namespace zozuv
