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

constexpr std::size_t kRecent = 300;        // samples the dashboard looks at per target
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
struct Tally {
  std::int64_t sent = 0, lost = 0;
  double sum = 0, min = NAN, max = NAN;

  void add(float rtt) {
    sent++;
    if (std::isnan(rtt)) {
      lost++;
      return;
    }
    double v = rtt3(rtt);
    sum += v;
    // The first answer sets both; later ones compare without branches.
    min = answered() == 1 ? v : std::min(min, v);
    max = answered() == 1 ? v : std::max(max, v);
  }
  std::int64_t answered() const { return sent - lost; }
  double avg1() const { return answered() > 0 ? round(1, sum / answered()) : NAN; }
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

std::string Monitor::StatusText() {
  // The figures are taken under the read lock in one pass; the text is written after it is
  // released, so a dashboard poll never holds up the probe loop's write lock for long. The
  // reply is written straight as text: with a thousand targets, building a json value first
  // cost more than all the figures together.
  struct Row {
    std::int64_t id;
    std::string name, host, state;
    bool enabled;
    double since;
    Tally tally;
    float last;
    std::vector<float> spark;
  };
  double now = nowF();
  zozuv::Cfg cfg;
  std::string saveError;
  std::vector<Row> rows;
  std::vector<Event> evs;
  {
    std::shared_lock lock(mu_);
    cfg = cfg_;
    saveError = saveError_;
    std::vector<std::int64_t> ids = idsLocked();
    rows.reserve(ids.size());
    for (std::int64_t id : ids) {
      const tstate& t = targets_.at(id);
      Row& r = rows.emplace_back(Row{t.id, t.name, t.host, t.state, t.enabled, t.since, {}, NAN, {}});
      std::size_t n = t.samples.size();
      std::size_t first = n > kRecent ? n - kRecent : 0;
      std::size_t sparkFrom = std::max(first, n > kSpark ? n - kSpark : 0);
      r.spark.reserve(n - sparkFrom);
      t.samples.forEachFrom(first, [&r](const Sample& s) { r.tally.add(s.rtt); });
      t.samples.forEachFrom(sparkFrom, [&r](const Sample& s) { r.spark.push_back(s.rtt); });
      if (n > 0) r.last = t.samples.back().rtt;
    }
    std::size_t from = events_.size() > kStatusEvents ? events_.size() - kStatusEvents : 0;
    evs.assign(events_.begin() + static_cast<std::ptrdiff_t>(from), events_.end());
  }

  std::string out;
  out.reserve(256 + rows.size() * 700 + evs.size() * 160);
  // Round-trip times are written from their whole thousandths: the general float formatting
  // of sixty thousand sparkline values was most of the cost of a reply.
  auto rtt = [&](float v) {
    if (std::isnan(v)) {
      out += "null";
    } else if (std::fabs(v) < 1e12f) {
      appendJsonThousandths(out, rtt3Thousandths(v));
    } else {
      appendJsonNumber(out, rtt3(v));
    }
  };
  out += "{\"now\":";
  appendJsonNumber(out, now);
  out += ",\"cfg\":";
  out += dumpJson(cfgJson(cfg));
  out += ",\"save_error\":";
  if (saveError.empty()) {
    out += "null";
  } else {
    appendJsonString(out, saveError);
  }
  out += ",\"targets\":[";
  for (std::size_t k = 0; k < rows.size(); k++) {
    const Row& r = rows[k];
    const Tally& tally = r.tally;
    out += k ? ",{\"id\":" : "{\"id\":";
    appendJsonInt(out, r.id);
    out += ",\"name\":";
    appendJsonString(out, r.name);
    out += ",\"host\":";
    appendJsonString(out, r.host);
    out += ",\"enabled\":";
    out += r.enabled ? "true" : "false";
    out += ",\"state\":";
    appendJsonString(out, r.state);
    out += ",\"since\":";
    appendJsonNumber(out, r.since);
    out += ",\"sent\":";
    appendJsonInt(out, tally.sent);
    out += ",\"last\":";
    rtt(r.last);
    out += ",\"loss\":";
    appendJsonNumber(out, tally.sent > 0 ? round(1, static_cast<double>(tally.lost) * 100 / tally.sent) : NAN);
    out += ",\"min\":";
    appendJsonNumber(out, tally.min);
    out += ",\"max\":";
    appendJsonNumber(out, tally.max);
    out += ",\"avg\":";
    appendJsonNumber(out, tally.avg1());
    out += ",\"spark\":[";
    for (std::size_t i = 0; i < r.spark.size(); i++) {
      if (i) out += ',';
      rtt(r.spark[i]);
    }
    out += "]}";
  }
  out += "],\"events\":[";
  for (std::size_t k = 0; k < evs.size(); k++) {
    if (k) out += ',';
    out += dumpJson(eventJson(evs[k]));
  }
  out += "]}";
  return out;
}

json Monitor::Status() { return json::parse(StatusText()); }

MetricsSnapshot Monitor::Metrics() const {
  // Only the figures are copied under the lock; the exposition text is written after it.
  MetricsSnapshot m;
  m.cycles = cycles_.load(std::memory_order_relaxed);
  m.lastCycle = lastCycle_.load(std::memory_order_relaxed);
  std::shared_lock lock(mu_);
  m.interval = cfg_.interval;
  std::vector<std::int64_t> ids = idsLocked();
  m.targets.reserve(ids.size());
  for (std::int64_t id : ids) {
    const tstate& t = targets_.at(id);
    m.targets.push_back({t.id, t.name, t.host, t.state, t.enabled, t.since,
                         t.samples.size() > 0 ? t.samples.back().rtt : NAN, t.probes, t.lost, t.outages});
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
    all.sum += b.sum;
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
          // addMin keeps the minutes strictly ascending, so the window's start can be searched.
          const auto& all = it->second.mins;
          auto start = std::partition_point(all.begin(), all.end(),
                                            [c](const minAgg& m) { return static_cast<double>(m.M) * 60 < c; });
          mins.assign(start, all.end());
        }
      }
      for (std::size_t i = 0; i < mins.size();) {
        double idx = std::floor(static_cast<double>(mins[i].M) * 60 / w);
        std::int64_t n = 0, nl = 0;
        double sum = 0;
        for (; i < mins.size() && std::floor(static_cast<double>(mins[i].M) * 60 / w) == idx; i++) {
          n += mins[i].N;
          nl += mins[i].NL;
          sum += mins[i].Sum;
        }
        if (n == 0) continue;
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
    if (from >= memFrom_) {
      const SampleBuffer& buf = it->second.samples;
      std::vector<Sample> out;
      for (std::size_t i = 0; i < buf.size(); i++) {
        if (buf[i].ts >= from && buf[i].ts <= to) out.push_back(buf[i]);
      }
      return out;
    }
  }
  return st_->Read(id, from, to);
}

}  // namespace zozuv
