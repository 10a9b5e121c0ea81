// Reports: per target and period the probe counts, round-trip statistics, outages and
// availability.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/parallel.h"
#include "monitor/monitor.h"
#include "monitor/rtt.h"

namespace zozuv {
namespace {

// Answered times below this many thousandths of a millisecond (65.536 ms) are counted in a
// histogram with one bucket per value; larger ones are listed.
constexpr std::uint32_t kDirect = 1u << 16;

// Space a worker of Report keeps from one target to the next, so that its pages are faulted in
// once per report and not once per target.
struct Scratch {
  std::vector<std::uint32_t> counts;  // answered times below kDirect, by thousandths
  std::vector<std::uint32_t> larger;  // the other answered times, in thousandths
  std::vector<double> values;         // every answered time, once one was no count (see widen)
  std::vector<std::uint32_t> buckets; // the histogram of kthSmallest
};

// The k-th smallest (from 1, 1 <= k <= size) of values that lie in [lo, hi], by counting: a
// histogram of at most 65,536 buckets over the range, then, if a bucket is wider than one
// value, a second one over the values of the bucket that holds the k-th. Reorders values.
std::uint32_t kthSmallest(std::vector<std::uint32_t>& values, std::size_t k, std::uint32_t lo, std::uint32_t hi,
                          std::vector<std::uint32_t>& counts) {
  constexpr std::uint32_t kBuckets = 1u << 16;
  for (;;) {
    int shift = 0;
    while (((hi - lo) >> shift) >= kBuckets) ++shift;
    counts.assign(((hi - lo) >> shift) + 1, 0);
    for (std::uint32_t v : values) ++counts[(v - lo) >> shift];
    std::size_t b = 0;
    for (; k > counts[b]; ++b) k -= counts[b];
    std::uint32_t base = lo + (static_cast<std::uint32_t>(b) << shift);
    if (shift == 0) return base;
    // Only the values of bucket b go on, k-th among them; the next bucket width is one value.
    std::size_t kept = 0;
    for (std::uint32_t v : values) {
      if (((v - lo) >> shift) == b) values[kept++] = v;
    }
    values.resize(kept);
    lo = base;
    hi = base + ((1u << shift) - 1);
  }
}

// The round-trip figures of one target's samples, taken one by one in time order as they
// come off the disk: counts, sum and jitter on the way, and the answered times counted by value
// for the smallest, the largest and the 95th percentile at the end.
class SampleFigures {
 public:
  explicit SampleFigures(Scratch& scratch) : s_(scratch) { reset(); }

  // Forgets every sample taken.
  void reset() {
    s_.counts.assign(kDirect, 0);
    s_.larger.clear();
    s_.values.clear();
    r_ = Running{};
  }

  // Takes the samples of the files as Read gives them; false when the files are out of time
  // order (then reset() before taking the sorted ones).
  bool takeFiles(Store& st, std::int64_t id, double from, double to) {
    return st.WalkFiles(id, from, to, [this](Store::Walk& w, const Sample* p, const Sample* end) { return take(w, p, end); });
  }

  // Takes samples in time order.
  void takeList(const std::vector<Sample>& list) {
    Store::WalkList(list, [this](Store::Walk& w, const Sample* p, const Sample* end) { return take(w, p, end); });
  }

  void finish(ReportRow& row) {
    row.sent = r_.sent;
    row.received = r_.received;
    if (row.sent > 0) {
      row.loss = round(2, static_cast<double>(row.sent - row.received) * 100 / row.sent);
      row.first = r_.first;
      row.last = r_.last;
    }
    if (row.received > 0) {
      row.avg = round(2, r_.sum / row.received);
      // The value at 1-based position ceil(received * 0.95) of the sorted values.
      auto k = static_cast<std::size_t>(std::ceil(static_cast<double>(row.received) * 0.95));
      if (r_.wide) {
        auto [lo, hi] = std::minmax_element(s_.values.begin(), s_.values.end());
        row.min = *lo;
        row.max = *hi;
        std::nth_element(s_.values.begin(), s_.values.begin() + (k - 1), s_.values.end());
        row.p95 = s_.values[k - 1];
      } else {
        // Thousandths order as the times do, and convert back to them exactly.
        auto [lo, hi] = countedRange();
        row.min = static_cast<double>(lo) / 1000.0;
        row.max = static_cast<double>(hi) / 1000.0;
        row.p95 = static_cast<double>(kthCounted(k)) / 1000.0;
      }
    }
    // Each answered sample after the first adds its difference to the one before.
    if (row.received > 1) row.jitter = round(2, r_.jitterSum / static_cast<double>(row.received - 1));
  }

 private:
  struct Running {
    std::int64_t sent = 0, received = 0;
    double first = NAN, last = NAN;
    double sum = 0, jitterSum = 0, prev = 0;
    bool wide = false;  // answered times are kept as doubles (see widen)
  };

  // Takes the records of [p, end) that walk keeps; false when it finds them out of order.
  bool take(Store::Walk& walk, const Sample* p, const Sample* end) {
    if (!r_.wide) p = takeCounted(walk, p, end);
    if (!p) return false;
    for (; p < end; ++p) {
      Store::Walk::Verdict verdict = walk.check(p->ts);
      if (verdict == Store::Walk::kUnordered) return false;
      if (verdict == Store::Walk::kKeep) takeAny(p->ts, Store::Walk::rtt(p->rtt));
    }
    return true;
  }

  // Takes records while each is lost or a count of thousandths (every real time), the common
  // case, with the running figures in registers; no call in the loop, since a call would
  // take every floating-point register with it. Returns where it stopped: end, or the first
  // kept record whose time is neither, after which the times are kept as doubles; nullptr
  // when the records are out of order. Smallest and largest come from the counts at the end.
  const Sample* takeCounted(Store::Walk& shared, const Sample* p, const Sample* end) {
    std::vector<std::uint32_t>& larger = s_.larger;
    std::size_t at = larger.size();
    larger.resize(at + static_cast<std::size_t>(end - p));
    std::uint32_t* out = larger.data() + at;
    std::uint32_t* counts = s_.counts.data();
    Store::Walk walk = shared;
    std::int64_t sent = r_.sent, received = r_.received;
    double first = r_.first, last = r_.last, sum = r_.sum, jitterSum = r_.jitterSum, prev = r_.prev;
    for (; p < end; ++p) {
      double ts = p->ts;
      Store::Walk::Verdict verdict = walk.check(ts);
      if (verdict != Store::Walk::kKeep) {
        if (verdict == Store::Walk::kUnordered) {
          p = nullptr;
          break;
        }
        continue;
      }
      float rtt = Store::Walk::rtt(p->rtt);
      if (!rtt3CountedNonNegative(rtt)) {
        if (!std::isnan(rtt)) break;  // taken again by the caller
        if (sent == 0) first = ts;
        last = ts;
        ++sent;
        continue;
      }
      if (sent == 0) first = ts;
      last = ts;
      ++sent;
      std::int64_t k = rtt3ThousandthsNonNegative(rtt);
      double v = static_cast<double>(k) / 1000.0;  // rtt3(rtt)
      if (k < kDirect) {
        ++counts[k];
      } else {
        *out++ = static_cast<std::uint32_t>(k);
      }
      // A lost sample does not break the chain: compare with the answer before it. The first
      // answer adds |v - v|, a zero, which leaves the sum as it is.
      jitterSum += std::fabs(v - (received == 0 ? v : prev));
      sum += v;
      prev = v;
      ++received;
    }
    larger.resize(static_cast<std::size_t>(out - larger.data()));
    shared = walk;
    r_.sent = sent;
    r_.received = received;
    r_.first = first;
    r_.last = last;
    r_.sum = sum;
    r_.jitterSum = jitterSum;
    r_.prev = prev;
    return p;
  }

  // Takes one kept record, whatever its time.
  void takeAny(double ts, float rtt) {
    if (r_.sent == 0) r_.first = ts;
    r_.last = ts;
    ++r_.sent;
    if (std::isnan(rtt)) return;
    double v = rtt3(rtt);
    if (!r_.wide) widen();
    r_.wide = true;
    s_.values.push_back(v);
    r_.jitterSum += std::fabs(v - (r_.received == 0 ? v : r_.prev));
    r_.sum += v;
    r_.prev = v;
    ++r_.received;
  }

  // From here on every answered time is kept as a double: this one is negative or too large
  // for a count of thousandths.
  void widen() {
    for (std::uint32_t k = 0; k < kDirect; ++k) {
      s_.values.insert(s_.values.end(), s_.counts[k], static_cast<double>(k) / 1000.0);
    }
    for (std::uint32_t k : s_.larger) s_.values.push_back(static_cast<double>(k) / 1000.0);
  }

  // The smallest and largest answered time in thousandths, while none was kept as a double
  // and one was answered.
  std::pair<std::uint32_t, std::uint32_t> countedRange() const {
    std::uint32_t lo = 0, hi = kDirect - 1;
    while (lo < kDirect && s_.counts[lo] == 0) ++lo;
    while (hi > 0 && s_.counts[hi] == 0) --hi;
    if (s_.larger.empty()) return {lo, hi};
    auto [small, large] = std::minmax_element(s_.larger.begin(), s_.larger.end());
    return {lo < kDirect ? lo : *small, *large};
  }

  // The k-th smallest answered time (from 1) in thousandths, while none was kept as a double;
  // reorders the larger ones.
  std::uint32_t kthCounted(std::size_t k) {
    for (std::uint32_t v = 0; v < kDirect; ++v) {
      if (k <= s_.counts[v]) return v;
      k -= s_.counts[v];
    }
    // Every larger time lies above every counted one.
    auto [lo, hi] = std::minmax_element(s_.larger.begin(), s_.larger.end());
    return kthSmallest(s_.larger, k, *lo, *hi, s_.buckets);
  }

  Scratch& s_;
  Running r_;
};

// What the outage count needs of an event.
struct Mark {
  std::int64_t target;
  double ts;
  bool down;  // "down"; any other kind ends an outage
};

// Outages of one target within [from, to], clipped to the period, from the events in list order.
void countOutages(const std::vector<Mark>& events, std::int64_t id, double from, double to, ReportRow& row) {
  bool down = false;
  double began = 0;
  auto close = [&](double at) {
    double part = at - began;
    row.downtime += part;
    row.longest = std::max(row.longest, part);
    down = false;
  };

  // Down at the start when the last event at or before from (before any later one) is "down".
  const Mark* before = nullptr;
  for (const Mark& e : events) {
    if (e.target != id) continue;
    if (e.ts > from) break;
    before = &e;
  }
  if (before && before->down) {
    down = true;
    began = from;
    row.outages++;
  }

  for (const Mark& e : events) {
    if (e.target != id || e.ts <= from || e.ts > to) continue;
    if (e.down) {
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
  std::vector<Mark> events;        // outage records
  std::vector<Mark> degradations;  // quality records ("down" marks a degradation)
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
    events.reserve(events_.size());
    for (const Event& e : events_) {
      if (e.kind == "degraded" || e.kind == "recovered") {
        degradations.push_back({e.target_id, e.ts, e.kind == "degraded"});
      } else {
        events.push_back({e.target_id, e.ts, e.kind == "down"});
      }
    }
  }

  // Targets are counted apart, on every processor; each worker keeps its scratch space.
  std::vector<Scratch> scratch(workerCount(rows.size()));
  forEachIndex(rows.size(), [&](std::size_t i, std::size_t worker) {
    ReportRow& row = rows[i];
    SampleFigures figures(scratch[worker]);
    // The samples of samplesRange: a copy of memory, or straight from the files.
    bool known = false, inMemory = false;
    std::vector<Sample> held;
    {
      std::shared_lock lock(mu_);
      if (auto it = targets_.find(row.id); it != targets_.end()) {
        known = true;
        inMemory = from >= memFrom_;
        if (inMemory) held = samplesInMemoryLocked(it->second, from, to);
      }
    }
    if (inMemory) {
      figures.takeList(held);
    } else if (known && !figures.takeFiles(*st_, row.id, from, to)) {
      figures.reset();  // files out of time order: the sorted samples instead
      figures.takeList(st_->Read(row.id, from, to));
    }
    figures.finish(row);
    // A period that ends before it begins (one lying in the future) holds no outage.
    if (to >= from) countOutages(events, row.id, from, to, row);
    for (const Mark& m : degradations) {
      if (m.target == row.id && m.down && m.ts >= from && m.ts <= to) row.degraded++;
    }
    if (!std::isnan(row.first)) {
      double start = std::max(from, row.first);
      if (to - start > 0) {
        row.availability = round(3, std::clamp((1 - row.downtime / (to - start)) * 100, 0.0, 100.0));
      }
    }
  });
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
  o["degraded"] = degraded;
  return o;
}

}  // namespace zozuv
