#pragma once
// A target's link quality over its newest minutes: the loss and the median round-trip time
// of the samples of the last N minutes, held against the alert settings' limits. The counts
// follow the raw samples as they arrive and age out (O(1) per probe), so the probe loop pays
// next to nothing for them; the exact median is computed only when a record is made.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "monitor/sample_buffer.h"

namespace zozuv {

struct QualityLimits {
  double lossAbove = 0;  // percent; 0 is off
  double rttAbove = 0;   // ms, the median; 0 is off
  double window = 0;     // seconds watched
  bool on() const { return lossAbove > 0 || rttAbove > 0; }
  bool operator==(const QualityLimits&) const = default;
};

// What a step found worth a record: "degraded" or "recovered", with the measure ("loss" or
// "rtt"), its figure and limit, and for "recovered" the seconds it was degraded.
struct QualityChange {
  const char* kind;
  const char* measure;
  double value, limit, duration;
};

class QualityWatch {
 public:
  // After the probe loop appended the newest sample to `samples` at `now`. `up`: the target's
  // state is "up", since `upSince`. A target is judged only after it has been up for the whole
  // window (so an outage's lost probes never count as a degradation); one that is not up leaves
  // the degraded state without a record (its "down" says more).
  std::optional<QualityChange> step(const SampleBuffer& samples, const QualityLimits& limits, double now, bool up,
                                    double upSince);
  // n samples left the front of the buffer.
  void dropped(std::size_t n);
  // The buffer was replaced: count again at the next step.
  void forget() { counted_ = false; }
  bool degraded() const { return degraded_; }

  // The figures of the watched samples (for tests and records).
  std::uint32_t sent() const { return sent_; }
  std::uint32_t lost() const { return lost_; }

 private:
  void recount(const SampleBuffer& samples, const QualityLimits& limits, double now);
  void count(const SampleBuffer& samples, double now);
  double lossPercent() const;
  double median(const SampleBuffer& samples) const;

  QualityLimits limits_;    // the limits the counts were taken under
  bool counted_ = false;
  std::size_t start_ = 0;   // the oldest watched sample
  std::size_t end_ = 0;     // one past the newest counted one
  std::uint32_t sent_ = 0, lost_ = 0, above_ = 0;  // above_: answered above limits_.rttAbove
  bool degraded_ = false;
  double degradedSince_ = 0;
  const char* measure_ = "loss";  // what made it degraded
  double goodSince_ = NAN;        // since when it is under the limits again, while degraded
};

}  // namespace zozuv
