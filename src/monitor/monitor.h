#pragma once
// The Monitor holds all monitoring state: targets with their live state, settings, events,
// the page's layout and the backup and alert settings. Its reader/writer lock mu_ guards all
// of it and is never held while probing or doing file I/O; the Store's lock is taken after
// mu_ or without it. Methods ending in "Locked" expect the caller to hold mu_.
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
#include "monitor/sample_buffer.h"
#include "storage/store.h"
#include "storage/types.h"

namespace zozuv {

// One minute of one target.
struct minAgg {
  std::int64_t M;    // floor(ts / 60)
  std::int32_t N;    // probes
  std::int32_t NL;   // lost probes
  double Sum;        // sum of answered rtts, each rounded to 3 decimals
};

// A target with its live state.
struct tstate : Target {
  SampleBuffer samples;     // raw samples of the last 24 h 15 min, ascending
  std::deque<minAgg> mins;  // minute aggregates of the last 7 days 1 h, ascending
  int fails = 0;            // consecutive lost probes
  std::string state = "unknown";
  double since = 0;         // when the current state began
  void addMin(double ts, float rtt);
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
  ojson toJson() const;  // members in the fixed order of a report row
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
  // Alert hand-over; does nothing until the alert queue exists.
  void queueAlerts(const std::vector<Event>& events);
  // Waits up to `seconds` for the stop signal; true when it fired (at once if it already had).
  // The background loops wait here, so that they end at their next wait after Stop.
  bool waitStop(double seconds);
  // The probe the loop calls; pingOnce unless a test replaces it before Run.
  std::function<double(const std::string& host, int timeoutMs)> probe;

  // Live views.
  json Status();
  // The dashboard as JSON text, the form the web reply sends.
  std::string StatusText();
  std::vector<Event> Events(int limit, std::int64_t id);
  json History(std::int64_t id, double range);
  json Wall(const std::optional<std::vector<std::int64_t>>& ids, double range, double since);
  std::vector<Sample> samplesSince(std::int64_t id, double since);
  std::vector<Sample> samplesRange(std::int64_t id, double from, double to);

  // Reports.
  std::vector<ReportRow> Report(const std::vector<std::int64_t>& ids, double from, double to);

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

  Store& store() { return *st_; }
  double memFrom() const;

 private:
  friend struct MonitorPeek;  // tests look at the live state directly
  explicit Monitor(Store& st) : st_(&st) {}
  void saveLocked();
  std::vector<std::int64_t> idsLocked() const;
  // Fills a target's samples and minute aggregates from what was read from disk.
  static void fillMemory(tstate& t, const std::vector<Sample>& read, double now);
  // Fills every target's memory from disk at start, as reloadMemory does.
  void loadMemory(double now);
  // One probe cycle; returns the settings it ran with, so that Run waits by the same interval.
  zozuv::Cfg probeCycle();

  mutable std::shared_mutex mu_;
  Store* st_;
  zozuv::Cfg cfg_;
  std::int64_t nextID_ = 1;
  std::map<std::int64_t, tstate> targets_;
  std::vector<Event> events_;
  std::int64_t nextEv_ = 1;
  std::string ui_;
  double memFrom_ = 0;
  BackupCfg bk_;
  AlertCfg alerts_;
  std::vector<Event> alertQ_;

  // The one-shot stop signal.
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
