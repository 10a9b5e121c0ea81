// The Monitor's side of a MultiPing import: the targets that the file names and the outage
// events made from its history.
#include <algorithm>
#include <cctype>

#include "common/clock.h"
#include "monitor/monitor.h"
#include "common/text.h"

namespace zozuv {

Monitor::TargetMap Monitor::ensureTargets(const std::vector<AddItem>& items) {
  // Cleaning happens before the lock, as for targets added by hand.
  std::vector<std::pair<const AddItem*, std::string>> clean;
  clean.reserve(items.size());
  for (const AddItem& it : items) {
    if (auto host = cleanHost(it.host)) clean.emplace_back(&it, std::move(*host));
  }

  TargetMap m;
  std::unique_lock lock(mu_);
  std::map<std::string, std::int64_t> byHost;
  std::int64_t maxOrder = 0;
  for (const auto& [id, t] : targets_) {
    byHost.emplace(asciiLower(t.host), id);
    maxOrder = std::max(maxOrder, t.order);
  }
  double now = nowF();
  for (auto& [item, host] : clean) {
    std::string name = firstChars(trimSpace(item->name), kMaxTargetName);
    std::string key = asciiLower(host);
    std::string written = asciiLower(item->host);
    if (auto it = byHost.find(key); it != byHost.end()) {
      tstate& t = targets_.at(it->second);
      if (!name.empty() && t.name == t.host && name != t.name) {
        t.name = name;
        ++m.renamed;
      }
      m.ids[written] = it->second;
      continue;
    }
    tstate t;
    t.id = nextID_++;
    t.name = name.empty() ? host : name;
    t.host = host;
    t.enabled = true;
    t.order = ++maxOrder;  // at the end of the list, like a target added by hand
    t.since = now;
    std::int64_t id = t.id;
    targets_.emplace(id, std::move(t));
    byHost.emplace(std::move(key), id);
    m.ids[written] = id;
    ++m.added;
  }
  if (m.added > 0 || m.renamed > 0) saveLocked();
  return m;
}

zozuv::Status Monitor::importEvents(std::vector<Event> fresh,
                                    const std::map<std::int64_t, std::pair<double, double>>& spans) {
  std::vector<Event> all;
  {
    std::unique_lock lock(mu_);
    std::erase_if(events_, [&spans](const Event& e) {
      auto span = spans.find(e.target_id);
      return span != spans.end() && e.ts >= span->second.first && e.ts <= span->second.second;
    });
    for (Event& e : fresh) {
      if (auto t = targets_.find(e.target_id); t != targets_.end()) {
        e.name = t->second.name;
        e.host = t->second.host;
      } else {
        e.name.clear();
        e.host.clear();
      }
      e.id = nextEv_++;
      events_.push_back(std::move(e));
    }
    std::stable_sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) { return a.ts < b.ts; });
    all = events_;
  }
  return st_->RewriteEvents(all);
}

}  // namespace zozuv
