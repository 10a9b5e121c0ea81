#include "monitor/quality.h"

#include <algorithm>
#include <vector>

#include "common/clock.h"
#include "monitor/rtt.h"

namespace zozuv {

void QualityWatch::dropped(std::size_t n) {
  if (!counted_) return;
  if (n > start_) {
    counted_ = false;  // watched samples left: count again
    return;
  }
  start_ -= n;
  end_ -= n;
}

void QualityWatch::recount(const SampleBuffer& samples, const QualityLimits& limits, double now) {
  limits_ = limits;
  sent_ = lost_ = above_ = 0;
  // The first sample inside the window, by halving (the buffer is in time order).
  std::size_t lo = 0, hi = samples.size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (samples[mid].ts <= now - limits.window) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  start_ = end_ = lo;
  counted_ = true;
  count(samples, now);
}

void QualityWatch::count(const SampleBuffer& samples, double now) {
  auto add = [&](const Sample& s, std::uint32_t d) {
    if (std::isnan(s.rtt)) {
      lost_ += d;
    } else if (rtt3(s.rtt) > limits_.rttAbove) {
      above_ += d;
    }
  };
  for (; end_ < samples.size(); ++end_) {
    add(samples[end_], 1);
    ++sent_;
  }
  double from = now - limits_.window;
  for (; start_ < end_ && samples[start_].ts <= from; ++start_) {
    add(samples[start_], static_cast<std::uint32_t>(-1));  // subtracts one
    --sent_;
  }
}

double QualityWatch::lossPercent() const { return sent_ == 0 ? 0 : round(2, lost_ * 100.0 / sent_); }

double QualityWatch::median(const SampleBuffer& samples) const {
  std::vector<double> v;
  for (std::size_t i = start_; i < end_; ++i) {
    if (!std::isnan(samples[i].rtt)) v.push_back(rtt3(samples[i].rtt));
  }
  if (v.empty()) return NAN;
  auto k = v.begin() + static_cast<std::ptrdiff_t>((v.size() + 1) / 2 - 1);  // nearest rank
  std::nth_element(v.begin(), k, v.end());
  return *k;
}

std::optional<QualityChange> QualityWatch::step(const SampleBuffer& samples, const QualityLimits& limits, double now,
                                                bool up, double upSince) {
  if (!limits.on()) {
    degraded_ = false;
    counted_ = false;
    return std::nullopt;
  }
  if (!counted_ || !(limits == limits_)) {
    recount(samples, limits, now);
  } else {
    count(samples, now);
  }
  if (!up) {
    degraded_ = false;
    goodSince_ = NAN;
    return std::nullopt;
  }
  if (now - upSince < limits.window) return std::nullopt;

  std::uint32_t answered = sent_ - lost_;
  bool lossBad = limits.lossAbove > 0 && sent_ > 0 && lost_ * 100.0 > limits.lossAbove * sent_;
  // The median (nearest rank, ceil(n / 2)) lies above the limit when fewer than that rank of
  // the answered times are at or under it.
  bool rttBad = limits.rttAbove > 0 && answered > 0 && answered - above_ < (answered + 1) / 2;

  if (!degraded_) {
    if (!lossBad && !rttBad) return std::nullopt;
    degraded_ = true;
    degradedSince_ = now;
    goodSince_ = NAN;
    measure_ = lossBad ? "loss" : "rtt";
  } else {
    if (lossBad || rttBad) {
      goodSince_ = NAN;
      return std::nullopt;
    }
    if (std::isnan(goodSince_)) goodSince_ = now;
    if (now - goodSince_ < limits.window) return std::nullopt;
    degraded_ = false;
    goodSince_ = NAN;
  }
  bool loss = measure_[0] == 'l';
  double value = loss ? lossPercent() : median(samples);
  if (std::isnan(value)) value = 0;  // no answer at all: no median to show
  return QualityChange{degraded_ ? "degraded" : "recovered", measure_, value,
                       loss ? limits.lossAbove : limits.rttAbove, degraded_ ? 0 : now - degradedSince_};
}

}  // namespace zozuv
