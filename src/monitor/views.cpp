// The live views (dashboard, recent events, one target's history, the wall) and the two
// sample accessors that choose between memory and the sample files for every reader.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "common/clock.h"
#include "common/json_text.h"
#include "monitor/monitor.h"
#include "monitor/rtt.h"
#include "storage/record_json.h"

namespace zozuv {
namespace {

constexpr std::size_t kSpark = 60;          // values in a dashboard sparkline
constexpr std::size_t kStatusEvents = 30;   // newest events on the dashboard
constexpr double kMinSpan = 60;
constexpr double kMaxHistory = 31622400;    // 366 days
constexpr double kMaxWall = 604800;         // 7 days
constexpr double kHistoryPoints = 300;
constexpr double kWallBuckets = 400;
constexpr double kWallRawPoints = 2000;     // above this the wall draws buckets

// A requested range as whole seconds within [60, most]; a range that is not a number gets
// the shortest span rather than poisoning every time computed from it.
double spanOf(double range, double most) {
  double s = std::floor(range);
  if (std::isnan(s)) return kMinSpan;
  return std::clamp(s, kMinSpan, most);
}

// Counts and round-trip figures of a run of samples; min and max stay NaN until an answer.
// The sum is kept in whole thousandths, so it is exactly the sum of the rounded times (a sum
// of doubles drifts: 0.3 + 0.3 + 0.3 + 0.1 is 0.9999999999999999, and its average of four
// would round to 0.2 instead of 0.3).
struct Tally {
  std::int64_t sent = 0, lost = 0;
  std::int64_t sumK = 0;  // answered times in thousandths
  double odd = 0;         // answered times too large to count in thousandths (rtt3Counted)
  double min = NAN, max = NAN;

  void add(float rtt) {
    sent++;
    if (std::isnan(rtt)) {
      lost++;
      return;
    }
    double v = rtt3(rtt);
    if (rtt3Counted(rtt)) {
      sumK += rtt3Thousandths(rtt);
    } else {
      odd += v;
    }
    // The first answer sets both; later ones compare without branches.
    min = answered() == 1 ? v : std::min(min, v);
    max = answered() == 1 ? v : std::max(max, v);
  }
  std::int64_t answered() const { return sent - lost; }
  double sum() const { return static_cast<double>(sumK) / 1000 + odd; }
  double avg1() const { return answered() > 0 ? round(1, sum() / static_cast<double>(answered())) : NAN; }
};

// Walks samples in their order and calls emit(bucket index, tally) for every maximal run of
// samples whose time stamps share floor(ts / w).
template <class Emit>
void forEachBucket(const std::vector<Sample>& samples, double w, Emit emit) {
  Tally t;
  double cur = NAN;
  for (const Sample& s : samples) {
    double idx = std::floor(s.ts / w);
    if (idx != cur && t.sent > 0) {
      emit(cur, t);
      t = Tally{};
    }
    cur = idx;
    t.add(s.rtt);
  }
  if (t.sent > 0) emit(cur, t);
}

}  // namespace

namespace {

// A round-trip time as the dashboard writes it: its rtt3, or null for a lost probe. Whole
// thousandths are written without the general float formatting, which was most of the cost.
void appendRtt(std::string& out, float v) {
  if (std::isnan(v)) {
    out += "null";
  } else if (std::fabs(v) < 1e12f) {
    appendJsonThousandths(out, rtt3Thousandths(v));
  } else {
    appendJsonNumber(out, rtt3(v));
  }
}

// A target's object of the dashboard. The figures come from its recent window, which keeps
// them as samples arrive; only a window holding an absurd time is walked as a whole.
void appendStatus(std::string& out, const tstate& t) {
  const RecentWindow& w = t.recent;
  Tally tally;
  if (w.exact()) {
    tally.sent = static_cast<std::int64_t>(w.sent());
    tally.lost = static_cast<std::int64_t>(w.lost());
    if (w.answered() > 0) {
      tally.sumK = w.sumThousandths();
      tally.min = static_cast<double>(w.minThousandths()) / 1000;
      tally.max = static_cast<double>(w.maxThousandths()) / 1000;
    }
  } else {
    for (std::size_t i = 0; i < w.sent(); i++) tally.add(w.at(i));
  }
  out += "{\"id\":";
  appendJsonInt(out, t.id);
  out += ",\"name\":";
  appendJsonString(out, t.name);
  out += ",\"host\":";
  appendJsonString(out, t.host);
  out += ",\"enabled\":";
  out += t.enabled ? "true" : "false";
  out += ",\"state\":";
  appendJsonString(out, t.state);
  out += ",\"since\":";
  appendJsonNumber(out, t.since);
  out += ",\"sent\":";
  appendJsonInt(out, tally.sent);
  out += ",\"last\":";
  appendRtt(out, w.sent() > 0 ? w.newest() : NAN);
  out += ",\"loss\":";
  appendJsonNumber(out, tally.sent > 0 ? round(1, static_cast<double>(tally.lost) * 100 / tally.sent) : NAN);
  out += ",\"min\":";
  appendJsonNumber(out, tally.min);
  out += ",\"max\":";
  appendJsonNumber(out, tally.max);
  out += ",\"avg\":";
  appendJsonNumber(out, tally.avg1());
  out += ",\"spark\":[";
  std::size_t from = w.sent() > kSpark ? w.sent() - kSpark : 0;
  for (std::size_t i = from; i < w.sent(); i++) {
    if (i > from) out += ',';
    appendRtt(out, w.at(i));
  }
  out += "]}";
}

}  // namespace

std::shared_ptr<const std::string> Monitor::statusRest() {
  std::shared_lock lock(mu_);
  std::lock_guard guard(statusMu_);
  if (statusRest_ && statusWrites_ == mu_.writes()) return statusRest_;

  // Written after a change only: once per probe cycle, which asks for it right away.
  std::vector<std::int64_t> ids = idsLocked();
  std::size_t from = events_.size() > kStatusEvents ? events_.size() - kStatusEvents : 0;
  std::string out;
  out.reserve(statusRest_ ? statusRest_->size() + 4096 : 256 + ids.size() * 600);
  out += ",\"cfg\":";
  out += dumpJson(cfgJson(cfg_));
  out += ",\"save_error\":";
  if (saveError_.empty()) {
    out += "null";
  } else {
    appendJsonString(out, saveError_);
  }
  out += ",\"targets\":[";
  for (std::size_t k = 0; k < ids.size(); k++) {
    if (k) out += ',';
    appendStatus(out, targets_.at(ids[k]));
  }
  out += "],\"events\":[";
  for (std::size_t k = from; k < events_.size(); k++) {
    if (k > from) out += ',';
    out += dumpJson(eventJson(events_[k]));
  }
  out += "]}";
  statusRest_ = std::make_shared<const std::string>(std::move(out));
  statusWrites_ = mu_.writes();
  return statusRest_;
}

std::string Monitor::StatusText() {
  std::string out;
  StatusText(out);
  return out;
}

void Monitor::StatusText(std::string& out) {
  // Only "now" is new in every reply. The rest is kept as text until the monitoring state
  // changes, so a poll between two probe cycles costs one copy, and the first poll after a
  // change already shows it.
  double now = nowF();
  std::shared_ptr<const std::string> rest = statusRest();
  out.clear();
  out.reserve(32 + rest->size());
  out += "{\"now\":";
  appendJsonNumber(out, now);
  out += *rest;
}

json Monitor::Status() { return json::parse(StatusText()); }

MetricsSnapshot Monitor::Metrics() const {
  // Only the figures are copied under the lock; the exposition text is written after it.
  MetricsSnapshot m;
  m.cycles = cycles_.load(std::memory_order_relaxed);
  m.lastCycle = lastCycle_.load(std::memory_order_relaxed);
  std::shared_lock lock(mu_);
  m.interval = cfg_.interval;
  std::vector<const tstate*> order = inOrderLocked();
  m.targets.reserve(order.size());
  for (const tstate* tp : order) {
    const tstate& t = *tp;
    m.targets.push_back({t.id, t.name, t.host, t.state, t.enabled, t.since,
                         t.samples.size() > 0 ? t.samples.back().rtt : NAN, t.probes, t.lost, t.outages,
                         t.quality.degraded()});
  }
  return m;
}

std::vector<Event> Monitor::Events(int limit, std::int64_t id) {
  std::vector<Event> out;
  if (limit <= 0) return out;
  std::shared_lock lock(mu_);
  for (auto it = events_.rbegin(); it != events_.rend() && out.size() < static_cast<std::size_t>(limit); ++it) {
    if (id > 0 && it->target_id != id) continue;
    out.push_back(*it);
  }
  return out;
}

json Monitor::History(std::int64_t id, double range) {
  double span = spanOf(range, kMaxHistory);
  double now = nowF();
  double w = std::max(static_cast<double>(Cfg().interval), span / kHistoryPoints);
  std::vector<Sample> samples = samplesSince(id, now - span - 0.000001);

  json::array_t points;
  Tally all;
  forEachBucket(samples, w, [&](double idx, const Tally& b) {
    points.push_back(json::array({num(round(1, w * idx)), numOrNull(b.avg1()), numOrNull(b.min), numOrNull(b.max),
                                  b.sent, b.lost}));
    all.sent += b.sent;
    all.lost += b.lost;
    all.sumK += b.sumK;
    all.odd += b.odd;
    if (b.answered() > 0) {
      if (!(b.min >= all.min)) all.min = b.min;
      if (!(b.max <= all.max)) all.max = b.max;
    }
  });

  json summary = {
      {"sent", all.sent},
      {"lost", all.lost},
      {"loss", all.sent > 0 ? num(round(2, static_cast<double>(all.lost) * 100 / all.sent)) : json(nullptr)},
      {"avg", numOrNull(all.avg1())},
      {"min", numOrNull(all.min)},
      {"max", numOrNull(all.max)},
  };
  return json{{"now", num(now)}, {"bucket", num(w)}, {"points", std::move(points)}, {"summary", std::move(summary)}};
}

json Monitor::Wall(const std::optional<std::vector<std::int64_t>>& ids, double range, double since) {
  double span = spanOf(range, kMaxWall);
  double now = nowF();
  double interval;
  double memFrom;
  std::vector<std::int64_t> chosen;
  {
    std::shared_lock lock(mu_);
    interval = static_cast<double>(cfg_.interval);
    memFrom = memFrom_;
    std::vector<std::int64_t> all = idsLocked();
    if (ids) {
      std::unordered_set<std::int64_t> wanted(ids->begin(), ids->end());
      for (std::int64_t id : all) {
        if (wanted.contains(id)) chosen.push_back(id);
      }
    } else {
      chosen = std::move(all);
    }
  }

  json data = json::object();
  if (span / interval <= kWallRawPoints) {
    // Raw points; a caller holding earlier points passes since to get only newer ones.
    double from = std::max(now - span - 3 * interval, since);
    for (std::int64_t id : chosen) {
      json::array_t points;
      for (const Sample& s : samplesSince(id, from)) {
        bool lost = std::isnan(s.rtt);
        points.push_back(json::array({num(s.ts), lost ? json(nullptr) : num(rtt3(s.rtt)), lost ? 1 : 0}));
      }
      data[std::to_string(id)] = std::move(points);
    }
    return json{{"now", num(now)}, {"bucket", 0}, {"width", num(interval)}, {"data", std::move(data)}};
  }

  double w = span / kWallBuckets;
  double c = now - span - w;
  for (std::int64_t id : chosen) {
    json::array_t points;
    if (c < memFrom) {
      // The window reaches past raw memory: the minute aggregates cover it without the disk.
      std::vector<minAgg> mins;
      {
        std::shared_lock lock(mu_);
        if (auto it = targets_.find(id); it != targets_.end()) {
          it->second.mins.forEach([&](const minAgg& m) {
            if (static_cast<double>(m.M) * 60 >= c) mins.push_back(m);
          });
        }
      }
      for (std::size_t i = 0; i < mins.size();) {
        double idx = std::floor(static_cast<double>(mins[i].M) * 60 / w);
        std::int64_t n = 0, nl = 0, k = 0;
        double odd = 0;
        for (; i < mins.size() && std::floor(static_cast<double>(mins[i].M) * 60 / w) == idx; i++) {
          n += mins[i].N;
          nl += mins[i].NL;
          k += mins[i].K;
          odd += mins[i].odd;
        }
        if (n == 0) continue;
        // The sum in whole thousandths is exact; odd is 0 unless a file held an absurd time.
        double sum = static_cast<double>(k) / 1000 + odd;
        points.push_back(json::array({num(round(1, w * idx)), nl == n ? json(nullptr) : num(round(1, sum / (n - nl))),
                                      num(round(3, static_cast<double>(nl) / n))}));
      }
    } else {
      forEachBucket(samplesSince(id, c), w, [&](double idx, const Tally& b) {
        points.push_back(json::array({num(round(1, w * idx)), numOrNull(b.avg1()),
                                      num(round(3, static_cast<double>(b.lost) / b.sent))}));
      });
    }
    data[std::to_string(id)] = std::move(points);
  }
  return json{{"now", num(now)}, {"bucket", num(w)}, {"width", num(w)}, {"data", std::move(data)}};
}

std::vector<Sample> Monitor::samplesInMemoryLocked(const tstate& t, double from, double to) {
  std::vector<Sample> out;
  out.reserve(t.samples.size());  // allocated once
  t.samples.forEachFrom(0, [&](const Sample& s) {
    if (s.ts >= from && s.ts <= to) out.push_back(s);
  });
  return out;
}

std::vector<Sample> Monitor::samplesSince(std::int64_t id, double since) {
  {
    std::shared_lock lock(mu_);
    auto it = targets_.find(id);
    if (it == targets_.end()) return {};
    if (since >= memFrom_) {
      const SampleBuffer& buf = it->second.samples;
      std::vector<Sample> out;
      for (std::size_t i = 0; i < buf.size(); i++) {
        if (buf[i].ts > since) out.push_back(buf[i]);
      }
      return out;
    }
  }
  return st_->Read(id, since, nowF() + 1);
}

std::vector<Sample> Monitor::samplesRange(std::int64_t id, double from, double to) {
  {
    std::shared_lock lock(mu_);
    auto it = targets_.find(id);
    if (it == targets_.end()) return {};
    if (from >= memFrom_) return samplesInMemoryLocked(it->second, from, to);
  }
  return st_->Read(id, from, to);
}

}  // namespace zozuv
