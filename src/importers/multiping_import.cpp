#include "importers/multiping_import.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "common/clock.h"
#include "importers/outage_events.h"
#include "monitor/monitor.h"
#include "common/text.h"

namespace zozuv {
namespace {

// The span most windows show (ties to the smaller), else the workspace's default, at least 1;
// 10 minutes when neither gives one.
std::int64_t defaultMinutes(const mwsFile& file) {
  std::map<std::int64_t, int> seen;
  for (const auto& f : file.Frames) {
    if (f.Minutes > 0) ++seen[f.Minutes];
  }
  std::int64_t minutes = file.GraphMinutes;
  int most = 0;
  for (const auto& [m, n] : seen) {
    if (n > most) {
      most = n;
      minutes = m;
    }
  }
  return minutes < 1 ? 10 : minutes;
}

}  // namespace

std::string mpName(std::string_view desc) {
  std::string_view name = trimSpace(desc);
  bool blank = std::all_of(name.begin(), name.end(), [](char c) { return c == ' ' || c == '-'; });
  return blank ? std::string() : std::string(name);
}

ojson ImportMWS(Monitor& mon, const mwsFile& file) {
  Monitor::TargetMap map = mon.ensureTargets(file.Targets);
  std::int64_t minutes = defaultMinutes(file);
  ojson layout = ojson::object(), ranges = ojson::object();
  for (const auto& f : file.Frames) {
    auto it = map.ids.find(asciiLower(f.Host));
    if (it == map.ids.end()) continue;
    std::string id = std::to_string(it->second);
    layout[id] = ojson::array({std::max<std::int64_t>(0, f.X + 7), std::max<std::int64_t>(0, f.Y),
                               std::max<std::int64_t>(120, f.W - 14), std::max<std::int64_t>(44, f.H - 8)});
    // The later window of a target wins, its span (or the lack of one) included.
    if (f.Minutes > 0 && f.Minutes != minutes) {
      ranges[id] = f.Minutes * 60;
    } else {
      ranges.erase(id);
    }
  }
  ojson out = ojson::object();
  out["targets"] = file.Targets.size();
  out["added"] = map.added;
  out["renamed"] = map.renamed;
  out["layout"] = std::move(layout);
  out["ranges"] = std::move(ranges);
  out["default_range"] = minutes * 60;
  out["frames"] = file.Frames.size();
  return out;
}

Result<ojson> ImportMPData(Monitor& mon, const mpData& data, const MPProgress& progress) {
  std::vector<AddItem> items;
  items.reserve(data.Hosts.size());
  for (const auto& h : data.Hosts) items.push_back({h.IP, mpName(h.Desc)});
  Monitor::TargetMap map = mon.ensureTargets(items);
  std::int64_t threshold = mon.Cfg().fail_threshold;

  // The hosts that are imported, with their target ids, and the period their samples cover.
  std::vector<std::pair<const mpHost*, std::int64_t>> chosen(data.Hosts.size(), {nullptr, 0});
  std::int64_t read = 0;
  double first = INFINITY, last = -INFINITY;
  std::map<std::int64_t, std::pair<double, double>> spans;
  for (std::size_t p = 0; p < data.Hosts.size(); ++p) {
    const mpHost& h = data.Hosts[p];
    auto it = map.ids.find(asciiLower(h.IP));
    if (it == map.ids.end() || h.Vals.empty()) continue;
    chosen[p] = {&h, it->second};
    read += static_cast<std::int64_t>(h.Vals.size());
    auto from = data.Times.begin() + h.Start;
    auto [lo, hi] = std::minmax_element(from, from + static_cast<std::ptrdiff_t>(h.Vals.size()));
    first = std::min(first, *lo);
    last = std::max(last, *hi);
    spans[it->second] = {*from, *(from + static_cast<std::ptrdiff_t>(h.Vals.size()) - 1) + 1};
  }

  // The retention is raised before any file is written, so that the hourly pruning cannot
  // remove imported days while the import runs.
  std::optional<std::int64_t> retention;
  if (read > 0) {
    double days = std::ceil((nowF() - first) / 86400) + 2;
    if (static_cast<double>(mon.Cfg().retention_days) < days) {
      if (auto cfg = mon.SetCfg(json{{"retention_days", days}})) retention = cfg->retention_days;
    }
  }

  std::int64_t fresh = 0;
  std::vector<Event> events;
  std::set<std::int64_t> imported;
  auto total = static_cast<std::int64_t>(data.Hosts.size());
  for (std::size_t p = 0; p < chosen.size(); ++p) {
    auto [h, id] = chosen[p];
    if (!h) continue;
    std::vector<Sample> samples;
    samples.reserve(h->Vals.size());
    for (std::size_t k = 0; k < h->Vals.size(); ++k) {
      std::int16_t v = h->Vals[k];
      samples.push_back({data.Times[static_cast<std::size_t>(h->Start) + k], v < 0 ? NAN : static_cast<float>(v)});
    }
    std::stable_sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.ts < b.ts; });
    auto added = mon.store().ImportSamples(id, samples);
    if (!added) {
      mon.reloadMemory(imported);
      return std::unexpected(added.error());
    }
    fresh += *added;
    imported.insert(id);
    auto found = outageEvents(id, samples, threshold);
    events.insert(events.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    if (progress) progress(static_cast<std::int64_t>(p) + 1, total);
  }

  auto eventCount = static_cast<std::int64_t>(events.size());
  auto logged = mon.importEvents(std::move(events), spans);
  mon.reloadMemory(imported);
  if (!logged) return std::unexpected(logged.error());

  ojson out = ojson::object();
  out["hosts"] = total;
  out["added"] = map.added;
  out["renamed"] = map.renamed;
  out["samples"] = read;
  out["new_samples"] = fresh;
  out["events"] = eventCount;
  if (read > 0) {
    out["first"] = first;
    out["last"] = last;
  }
  if (retention) out["retention"] = *retention;
  return out;
}

}  // namespace zozuv
