// The Monitor's construction and the operations on targets and settings.
#include "monitor/monitor.h"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

#include "common/clock.h"
#include "common/log.h"
#include "common/text.h"

namespace zozuv {

Result<std::unique_ptr<Monitor>> Monitor::create(Store& st) {
  auto file = st.LoadConfig();
  if (!file) return std::unexpected(file.error());
  file->cfg.normalize();
  double now = nowF();

  std::unique_ptr<Monitor> m(new Monitor(st));
  m->cfg_ = file->cfg;
  m->nextID_ = file->next_id;
  m->ui_ = std::move(file->ui);
  m->memFrom_ = now - kRawWindow;
  m->bk_ = std::move(file->backup);
  m->bk_.normalize(now);
  m->alerts_ = std::move(file->alerts);

  for (auto& t : file->targets) {
    if (t.id < 1) continue;
    tstate s;
    static_cast<Target&>(s) = std::move(t);
    s.since = now;
    std::int64_t id = s.id;
    m->targets_.insert_or_assign(id, std::move(s));
    if (id >= m->nextID_) m->nextID_ = id + 1;
  }
  if (m->nextID_ < 1) m->nextID_ = 1;
  m->loadMemory(now);

  m->events_ = st.LoadEvents();
  for (const auto& ev : m->events_) m->nextEv_ = std::max(m->nextEv_, ev.id + 1);

  // Ids are never given twice, also when the configuration was set aside or deleted: a new
  // target would otherwise show an old one's samples and outages, and removing it would
  // delete them. The sample files and the event log still name every recent id.
  auto above = [&m](std::int64_t id) {
    if (id >= m->nextID_ && id < INT64_MAX) m->nextID_ = id + 1;
  };
  for (const auto& ev : m->events_) above(ev.target_id);
  above(st.largestSampleId());
  return m;
}

void Monitor::saveLocked() {
  ConfigFile cf;
  cf.next_id = nextID_;
  for (auto id : idsLocked()) cf.targets.push_back(static_cast<const Target&>(targets_.at(id)));
  cf.cfg = cfg_;
  cf.ui = ui_;
  cf.backup = bk_;
  cf.alerts = alerts_;
  // A failed save leaves the change in memory only, lost at the next start: the dashboard
  // carries the reason until a save succeeds, so the page can tell the user.
  if (auto ok = st_->SaveConfig(cf); !ok) {
    logLine("save config: " + ok.error().text);
    saveError_ = ok.error().text;
  } else {
    saveError_.clear();
  }
}

AlertCfg Monitor::Alerts() const {
  std::shared_lock lock(mu_);
  return alerts_;
}

void Monitor::changeAlerts(const std::function<void(AlertCfg&)>& change) {
  std::unique_lock lock(mu_);
  change(alerts_);
  saveLocked();
}

std::vector<const tstate*> Monitor::inOrderLocked() const {
  std::vector<const tstate*> list;
  list.reserve(targets_.size());
  for (const auto& [id, t] : targets_) list.push_back(&t);
  std::sort(list.begin(), list.end(),
            [](const tstate* a, const tstate* b) { return a->order != b->order ? a->order < b->order : a->id < b->id; });
  return list;
}

std::vector<std::int64_t> Monitor::idsLocked() const {
  std::vector<std::int64_t> ids;
  for (const tstate* t : inOrderLocked()) ids.push_back(t->id);
  return ids;
}

Result<int> Monitor::Add(std::vector<AddItem> items) {
  // Cleaning happens before the lock so that a bad entry costs the views nothing.
  for (auto& it : items) {
    auto host = cleanHost(it.host);
    if (!host) return std::unexpected(host.error());
    it.host = std::move(*host);
  }

  std::unique_lock lock(mu_);
  std::set<std::string> known;
  std::int64_t maxOrder = 0;
  for (const auto& [id, t] : targets_) {
    known.insert(asciiLower(t.host));
    maxOrder = std::max(maxOrder, t.order);
  }
  double now = nowF();
  int added = 0;
  for (auto& it : items) {
    if (!known.insert(asciiLower(it.host)).second) continue;
    tstate t;
    t.id = nextID_++;
    t.name = firstChars(trimSpace(it.name), kMaxTargetName);
    if (t.name.empty()) t.name = it.host;
    t.host = std::move(it.host);
    t.enabled = true;
    t.order = ++maxOrder;
    t.since = now;
    std::int64_t id = t.id;
    targets_.emplace(id, std::move(t));
    ++added;
  }
  if (added > 0) saveLocked();
  return added;
}

void Monitor::Remove(std::int64_t id) {
  {
    std::unique_lock lock(mu_);
    targets_.erase(id);
    saveLocked();
  }
  st_->DeleteTarget(id);
}

zozuv::Status Monitor::Update(std::int64_t id, const json& fields) {
  std::unique_lock lock(mu_);
  auto it = targets_.find(id);
  if (it == targets_.end()) return fail("دستگاه پیدا نشد");
  tstate& t = it->second;
  if (fields.is_object()) {
    if (auto e = fields.find("enabled"); e != fields.end()) {
      // Any "enabled" key restarts the outage state, so a target that is still unreachable
      // after being switched back on reports a fresh "down".
      t.enabled = toBool(*e);
      t.fails = 0;
      t.state = "unknown";
      t.since = nowF();
    }
    if (auto n = fields.find("name"); n != fields.end() && n->is_string()) {
      std::string_view name = trimSpace(n->get_ref<const std::string&>());
      if (!name.empty()) t.name = firstChars(name, kMaxTargetName);
    }
  }
  saveLocked();
  return {};
}

void Monitor::Reorder(const std::vector<std::int64_t>& ids) {
  std::unique_lock lock(mu_);
  std::set<std::int64_t> placed;
  std::int64_t next = 0;
  for (auto id : ids) {
    auto it = targets_.find(id);
    if (it == targets_.end() || !placed.insert(id).second) continue;
    it->second.order = ++next;
  }
  for (auto id : idsLocked()) {
    if (!placed.contains(id)) targets_.at(id).order = ++next;
  }
  saveLocked();
}

Result<zozuv::Cfg> Monitor::SetCfg(const json& fields) {
  struct Key {
    const char* name;
    std::int64_t zozuv::Cfg::*member;
    std::int64_t lo, hi;
  };
  static constexpr Key keys[] = {
      {"interval", &zozuv::Cfg::interval, 1, 300},
      {"timeout_ms", &zozuv::Cfg::timeout_ms, 200, 5000},
      {"fail_threshold", &zozuv::Cfg::fail_threshold, 1, 20},
      {"retention_days", &zozuv::Cfg::retention_days, 1, 3650},
  };
  std::unique_lock lock(mu_);
  zozuv::Cfg next = cfg_;
  for (const auto& k : keys) {
    if (!fields.is_object() || !fields.contains(k.name)) continue;
    auto v = toNumber(fields.at(k.name));
    if (!v || !std::isfinite(*v)) return fail("مقدار نامعتبر برای تنظیمات");
    // Clamped while still a double, so values beyond the range of int64 land on a limit.
    double x = std::clamp(std::trunc(*v), static_cast<double>(k.lo), static_cast<double>(k.hi));
    next.*k.member = static_cast<std::int64_t>(x);
  }
  cfg_ = next;
  saveLocked();
  return cfg_;
}

zozuv::Cfg Monitor::Cfg() const {
  std::shared_lock lock(mu_);
  return cfg_;
}

std::string Monitor::UI() const {
  std::shared_lock lock(mu_);
  return ui_;
}

void Monitor::SetUI(std::string bytes) {
  std::unique_lock lock(mu_);
  ui_ = std::move(bytes);
  saveLocked();
}

std::pair<std::string, std::string> Monitor::targetLabel(std::int64_t id) const {
  std::shared_lock lock(mu_);
  auto it = targets_.find(id);
  if (it == targets_.end()) return {std::to_string(id), ""};
  return {it->second.name, it->second.host};
}

std::set<std::string> Monitor::hostSet() const {
  std::shared_lock lock(mu_);
  std::set<std::string> hosts;
  for (const auto& [id, t] : targets_) hosts.insert(asciiLower(t.host));
  return hosts;
}

std::string Monitor::String() const {
  std::shared_lock lock(mu_);
  return fmt::format("monitor({} targets)", targets_.size());
}

double Monitor::memFrom() const {
  std::shared_lock lock(mu_);
  return memFrom_;
}

}  // namespace zozuv
