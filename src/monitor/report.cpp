// Reports: per target and period the probe counts, round-trip statistics, outages and
// availability.
#include <algorithm>
#include <cmath>

#include "common/clock.h"
#include "monitor/monitor.h"
#include "monitor/rtt.h"

namespace zozuv {
namespace {

// Counts and round-trip figures of one target's samples, in time order.
void countSamples(const std::vector<Sample>& samples, ReportRow& row) {
  std::vector<double> values;
  values.reserve(samples.size());
  double sum = 0, jitterSum = 0, prev = 0, min = 0, max = 0;
  std::int64_t jitterCount = 0;
  for (const Sample& s : samples) {
    if (std::isnan(s.rtt)) continue;
    double v = rtt3(s.rtt);
    if (values.empty()) {
      min = max = v;
    } else {
      // A lost sample does not break the chain: compare with the answer before it.
      jitterSum += std::fabs(v - prev);
      jitterCount++;
      min = std::min(min, v);
      max = std::max(max, v);
    }
    values.push_back(v);
    sum += v;
    prev = v;
  }
  row.sent = static_cast<std::int64_t>(samples.size());
  row.received = static_cast<std::int64_t>(values.size());
  if (row.sent > 0) {
    row.loss = round(2, static_cast<double>(row.sent - row.received) * 100 / row.sent);
    row.first = samples.front().ts;
    row.last = samples.back().ts;
  }
  if (row.received > 0) {
    row.avg = round(2, sum / row.received);
    row.min = min;
    row.max = max;
    // The value at 1-based position ceil(received * 0.95) of the sorted values.
    auto k = static_cast<std::size_t>(std::ceil(static_cast<double>(row.received) * 0.95));
    std::nth_element(values.begin(), values.begin() + (k - 1), values.end());
    row.p95 = values[k - 1];
  }
  if (jitterCount > 0) row.jitter = round(2, jitterSum / jitterCount);
}

// Outages of one target within [from, to], clipped to the period, from the events in list order.
void countOutages(const std::vector<Event>& events, std::int64_t id, double from, double to, ReportRow& row) {
  bool down = false;
  double began = 0;
  auto close = [&](double at) {
    double part = at - began;
    row.downtime += part;
    row.longest = std::max(row.longest, part);
    down = false;
  };

  // Down at the start when the last event at or before from (before any later one) is "down".
  const Event* before = nullptr;
  for (const Event& e : events) {
    if (e.target_id != id) continue;
    if (e.ts > from) break;
    before = &e;
  }
  if (before && before->kind == "down") {
    down = true;
    began = from;
    row.outages++;
  }

  for (const Event& e : events) {
    if (e.target_id != id || e.ts <= from || e.ts > to) continue;
    if (e.kind == "down") {
      if (!down) {
        down = true;
        began = e.ts;
        row.outages++;
      }
    } else if (down) {
      close(e.ts);
    }
  }
  if (down) {
    close(to);
    row.still_down = true;
  }
  row.downtime = round(0, row.downtime);
  row.longest = round(0, row.longest);
}

}  // namespace

std::vector<ReportRow> Monitor::Report(const std::vector<std::int64_t>& ids, double from, double to) {
  to = std::min(to, nowF());

  std::vector<ReportRow> rows;
  std::vector<Event> events;
  {
    std::shared_lock lock(mu_);
    for (std::int64_t id : ids.empty() ? idsLocked() : ids) {
      auto it = targets_.find(id);
      if (it == targets_.end()) continue;
      ReportRow row;
      row.id = id;
      row.name = it->second.name;
      row.host = it->second.host;
      rows.push_back(std::move(row));
    }
    events = events_;
  }

  for (ReportRow& row : rows) {
    countSamples(samplesRange(row.id, from, to), row);
    // A period that ends before it begins (one lying in the future) holds no outage.
    if (to >= from) countOutages(events, row.id, from, to, row);
    if (!std::isnan(row.first)) {
      double start = std::max(from, row.first);
      if (to - start > 0) {
        row.availability = round(3, std::clamp((1 - row.downtime / (to - start)) * 100, 0.0, 100.0));
      }
    }
  }
  return rows;
}

ojson ReportRow::toJson() const {
  ojson o = ojson::object();
  o["id"] = id;
  o["name"] = name;
  o["host"] = host;
  o["sent"] = sent;
  o["received"] = received;
  o["loss"] = onumOrNull(loss);
  o["min"] = onumOrNull(min);
  o["avg"] = onumOrNull(avg);
  o["max"] = onumOrNull(max);
  o["jitter"] = onumOrNull(jitter);
  o["p95"] = onumOrNull(p95);
  o["outages"] = outages;
  o["downtime"] = onum(downtime);
  o["longest"] = onum(longest);
  o["still_down"] = still_down;
  o["availability"] = onumOrNull(availability);
  o["first"] = onumOrNull(first);
  o["last"] = onumOrNull(last);
  return o;
}

}  // namespace zozuv
