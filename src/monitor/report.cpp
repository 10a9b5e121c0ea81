// Reports: per target and period the probe counts, round-trip statistics, outages and
// availability.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "common/clock.h"
#include "common/parallel.h"
#include "monitor/monitor.h"
#include "monitor/rtt.h"

// GCC would pack the running figures of takeCounted (sum and jitter, smallest and largest)
// into pairs in vector registers, which ties each chain of additions to the other and makes
// the loop a fifth slower; they stay apart.
#if defined(__GNUC__) && !defined(__clang__)
#define ZOZUV_SEPARATE_SUMS [[gnu::optimize("no-tree-slp-vectorize")]]
#else
#define ZOZUV_SEPARATE_SUMS
#endif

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

// The round-trip figures of one target's samples, taken run by run in time order, as they come
// off the disk: counts, sum, jitter, smallest and largest on the way, and the answered times
// counted by value for the 95th percentile at the end.
class SampleFigures {
 public:
  explicit SampleFigures(Scratch& scratch) : s_(scratch) { reset(); }

  // Forgets every sample taken.
  void reset() {
    s_.counts.assign(kDirect, 0);
    s_.larger.clear();
    s_.values.clear();
    wide_ = false;
    sent_ = received_ = jitterCount_ = 0;
    first_ = last_ = NAN;
    sum_ = jitterSum_ = prev_ = min_ = max_ = 0;
  }

  void take(std::span<const Sample> run) {
    if (run.empty()) return;
    if (sent_ == 0) first_ = run.front().ts;
    last_ = run.back().ts;
    sent_ += static_cast<std::int64_t>(run.size());
    const Sample* p = run.data();
    const Sample* end = p + run.size();
    if (!wide_) p = takeCounted(p, end);
    for (; p < end; ++p) takeAny(p->rtt);
  }

  void finish(ReportRow& row) {
    row.sent = sent_;
    row.received = received_;
    if (row.sent > 0) {
      row.loss = round(2, static_cast<double>(row.sent - row.received) * 100 / row.sent);
      row.first = first_;
      row.last = last_;
    }
    if (row.received > 0) {
      row.avg = round(2, sum_ / row.received);
      row.min = min_;
      row.max = max_;
      // The value at 1-based position ceil(received * 0.95) of the sorted values.
      auto k = static_cast<std::size_t>(std::ceil(static_cast<double>(row.received) * 0.95));
      if (wide_) {
        std::nth_element(s_.values.begin(), s_.values.begin() + (k - 1), s_.values.end());
        row.p95 = s_.values[k - 1];
      } else {
        row.p95 = static_cast<double>(kthCounted(k)) / 1000.0;
      }
    }
    if (jitterCount_ > 0) row.jitter = round(2, jitterSum_ / jitterCount_);
  }

 private:
  // Takes samples from p on while each is lost or a count of thousandths (every real time),
  // with the figures in registers, the common case; returns where it stopped, the first
  // sample that is neither, after which the times are kept as doubles.
  ZOZUV_SEPARATE_SUMS const Sample* takeCounted(const Sample* p, const Sample* end) {
    std::uint32_t* counts = s_.counts.data();
    double sum = sum_, jitterSum = jitterSum_, prev = prev_, min = min_, max = max_;
    std::int64_t received = received_, jitterCount = jitterCount_;
    for (; p < end; ++p) {
      float rtt = p->rtt;
      if (!rtt3CountedNonNegative(rtt)) {
        if (std::isnan(rtt)) continue;
        break;
      }
      std::int64_t k = rtt3ThousandthsNonNegative(rtt);
      double v = static_cast<double>(k) / 1000.0;  // rtt3(rtt)
      if (k < kDirect) {
        ++counts[k];
      } else {
        s_.larger.push_back(static_cast<std::uint32_t>(k));
      }
      if (received == 0) {
        min = max = v;
      } else {
        // A lost sample does not break the chain: compare with the answer before it.
        jitterSum += std::fabs(v - prev);
        jitterCount++;
        min = std::min(min, v);
        max = std::max(max, v);
      }
      sum += v;
      prev = v;
      received++;
    }
    sum_ = sum;
    jitterSum_ = jitterSum;
    prev_ = prev;
    min_ = min;
    max_ = max;
    received_ = received;
    jitterCount_ = jitterCount;
    if (p < end) widen();
    return p;
  }

  // Takes one sample's time, whatever it is, once the times are kept as doubles.
  void takeAny(float rtt) {
    if (std::isnan(rtt)) return;
    double v = rtt3(rtt);
    s_.values.push_back(v);
    if (received_ == 0) {
      min_ = max_ = v;
    } else {
      jitterSum_ += std::fabs(v - prev_);
      jitterCount_++;
      min_ = std::min(min_, v);
      max_ = std::max(max_, v);
    }
    sum_ += v;
    prev_ = v;
    received_++;
  }

  // From here on the answered times are kept as doubles: this one is negative or too large
  // for a count of thousandths.
  void widen() {
    if (wide_) return;
    wide_ = true;
    for (std::uint32_t k = 0; k < kDirect; ++k) {
      s_.values.insert(s_.values.end(), s_.counts[k], static_cast<double>(k) / 1000.0);
    }
    for (std::uint32_t k : s_.larger) s_.values.push_back(static_cast<double>(k) / 1000.0);
  }

  // The k-th smallest answered time (from 1) in thousandths, while none was kept as a double.
  std::uint32_t kthCounted(std::size_t k) {
    for (std::uint32_t v = 0; v < kDirect; ++v) {
      if (k <= s_.counts[v]) return v;
      k -= s_.counts[v];
    }
    // Every larger time lies above every counted one. Smallest and largest are whole
    // thousandths here, so they convert back exactly.
    auto lo = static_cast<std::uint32_t>(std::llround(min_ * 1000));
    auto hi = static_cast<std::uint32_t>(std::llround(max_ * 1000));
    return kthSmallest(s_.larger, k, std::max(lo, kDirect), hi, s_.buckets);
  }

  Scratch& s_;
  bool wide_ = false;
  std::int64_t sent_ = 0, received_ = 0, jitterCount_ = 0;
  double first_ = NAN, last_ = NAN;
  double sum_ = 0, jitterSum_ = 0, prev_ = 0, min_ = 0, max_ = 0;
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
  std::vector<Mark> events;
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
    for (const Event& e : events_) events.push_back({e.target_id, e.ts, e.kind == "down"});
  }

  // Targets are counted apart, on every processor; each worker keeps its scratch space.
  std::vector<Scratch> scratch(workerCount(rows.size()));
  forEachIndex(rows.size(), [&](std::size_t i, std::size_t worker) {
    ReportRow& row = rows[i];
    SampleFigures figures(scratch[worker]);
    forSamplesRange(row.id, from, to, [&figures](std::span<const Sample> run) { figures.take(run); },
                    [&figures] { figures.reset(); });
    figures.finish(row);
    // A period that ends before it begins (one lying in the future) holds no outage.
    if (to >= from) countOutages(events, row.id, from, to, row);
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
  return o;
}

}  // namespace zozuv
