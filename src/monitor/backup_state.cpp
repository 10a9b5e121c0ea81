// The Monitor's side of backups: the backup settings, the snapshot an archive is written from,
// and the two merges of a restore.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "common/clock.h"
#include "monitor/monitor.h"
#include "common/text.h"

namespace zozuv {
namespace {

// An event's identity across installations: target, kind and time to the tenth of a second.
std::string eventKey(std::int64_t target, const std::string& kind, double ts) {
  return fmt::format("{}|{}|{}", target, kind, std::llround(ts * 10));
}

// The members of an object whose keys are archive target ids, re-keyed by the ids here; keys
// that are no decimal integer or name no mapped target are dropped.
ojson remapKeys(const ojson& obj, const std::map<std::int64_t, std::int64_t>& idMap) {
  ojson out = ojson::object();
  for (const auto& [key, value] : obj.items()) {
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
    if (ec != std::errc() || end != key.data() + key.size() || key.empty() || key[0] == '+') continue;
    auto it = idMap.find(id);
    if (it == idMap.end()) continue;
    out[std::to_string(it->second)] = value;
  }
  return out;
}

}  // namespace

BackupCfg Monitor::Backup() const {
  std::shared_lock lock(mu_);
  return bk_;
}

void Monitor::updateBackup(const std::function<void(BackupCfg&)>& change) {
  std::unique_lock lock(mu_);
  change(bk_);
  saveLocked();
}

bool Monitor::remindBackup() const {
  std::shared_lock lock(mu_);
  return bk_.remindAt(nowF());
}

Monitor::Snapshot Monitor::snapshot() const {
  std::shared_lock lock(mu_);
  Snapshot s;
  s.nextID = nextID_;
  s.cfg = cfg_;
  s.ui = ui_;
  for (auto id : idsLocked()) s.targets.push_back(static_cast<const Target&>(targets_.at(id)));
  s.events = events_;
  return s;
}

Monitor::TargetMerge Monitor::mergeTargets(const std::vector<Target>& archive,
                                           const std::optional<RestoreSettings>& settings) {
  TargetMerge m;
  std::unique_lock lock(mu_);
  std::map<std::string, std::int64_t> byHost;
  for (const auto& [id, t] : targets_) byHost.emplace(asciiLower(t.host), id);
  double now = nowF();
  std::set<std::string> present;
  for (const Target& a : archive) {
    auto host = cleanHost(a.host);
    if (!host) continue;  // its samples and events go nowhere
    std::string key = asciiLower(*host);
    present.insert(key);
    std::string name = firstChars(trimSpace(a.name), kMaxTargetName);
    if (auto it = byHost.find(key); it != byHost.end()) {
      tstate& t = targets_.at(it->second);
      if ((!name.empty() && name != t.name) || a.enabled != t.enabled) ++m.updated;
      if (!name.empty()) t.name = name;
      if (a.enabled != t.enabled) {
        // As when switched from the page: the outage state starts afresh.
        t.enabled = a.enabled;
        t.fails = 0;
        t.state = "unknown";
        t.since = now;
      }
      m.idMap[a.id] = it->second;
      continue;
    }
    tstate t;
    t.id = nextID_++;
    t.name = name.empty() ? *host : name;
    t.host = *host;
    t.enabled = a.enabled;
    t.since = now;
    std::int64_t id = t.id;
    targets_.emplace(id, std::move(t));
    byHost.emplace(key, id);
    m.idMap[a.id] = id;
    ++m.added;
  }
  for (const auto& [id, t] : targets_) {
    if (!present.contains(asciiLower(t.host))) m.absent.push_back(id);
  }
  if (settings) {
    zozuv::Cfg c = settings->cfg;
    c.normalize();
    cfg_ = c;
    if (!settings->ui.empty()) {
      ojson ui = ojson::parse(settings->ui, nullptr, false);
      if (ui.is_object()) {
        for (const char* member : {"layout", "ranges"}) {
          auto it = ui.find(member);
          if (it != ui.end() && it->is_object()) *it = remapKeys(*it, m.idMap);
        }
        ui_ = dumpJson(ui);
      }
    }
  }
  saveLocked();
  return m;
}

Result<int> Monitor::mergeEvents(const std::vector<Event>& archive, const std::map<std::int64_t, std::int64_t>& idMap) {
  int added = 0;
  {
    std::unique_lock lock(mu_);
    std::set<std::string> keys;
    for (const Event& e : events_) keys.insert(eventKey(e.target_id, e.kind, e.ts));
    for (Event e : archive) {
      auto mapped = idMap.find(e.target_id);
      if (mapped == idMap.end()) continue;
      e.target_id = mapped->second;
      if (auto t = targets_.find(e.target_id); t != targets_.end()) {
        e.name = t->second.name;
        e.host = t->second.host;
      }
      if (!keys.insert(eventKey(e.target_id, e.kind, e.ts)).second) continue;
      e.id = nextEv_++;
      events_.push_back(std::move(e));
      ++added;
    }
    std::stable_sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) { return a.ts < b.ts; });
  }
  if (auto st = rewriteEventLog(); !st) return std::unexpected(st.error());
  return added;
}

}  // namespace zozuv
