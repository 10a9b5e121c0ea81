#pragma once
// The alert queue and its delivery task. The probe loop hands each pass's events over
// (Monitor::setEventSink); those that the settings ask for wait in a queue of at most 500,
// and the task, waking every 5 seconds, sends the whole queue as one message once its first
// event has waited 60 seconds. So a quiet period's first event goes out after 60 to 65
// seconds, later ones join it, and two messages are at least 60 seconds apart.
#include <mutex>
#include <optional>
#include <vector>

#include "alerts/delivery.h"
#include "storage/types.h"

namespace zozuv {

class Monitor;

class AlertLoop {
 public:
  static constexpr std::size_t kMaxQueue = 500;
  static constexpr double kWake = 5;     // seconds between looks at the queue
  static constexpr double kWindow = 60;  // seconds a batch collects before it is sent

  explicit AlertLoop(Monitor& mon, AlertSenders senders = realSenders());

  // Queues the events the settings ask for: none while alerts are off or have no recipient
  // (those are dropped for good), only the listed targets with "only", and each kind only
  // when it is chosen. Past 500 the oldest are dropped.
  void queueAlerts(const std::vector<Event>& events);

  // One look at the queue at `now` (seconds of a steady clock): opens the batch window at the
  // first look that finds events, and once it has been open 60 seconds takes the whole queue
  // and sends it. True when a batch was sent (or tried: a failure is logged, never retried).
  bool tick(double now);

  // Ticks every 5 seconds until the Monitor stops. A batch already taken out is still sent
  // when the stop comes during its delivery.
  void run();

  // The events waiting now, oldest first.
  std::vector<Event> queued() const;

 private:
  Monitor& mon_;
  AlertSenders senders_;
  mutable std::mutex mu_;  // guards queue_ and windowStart_
  std::vector<Event> queue_;
  std::optional<double> windowStart_;
};

// Attaches a loop to the Monitor's event hand-over and returns it; it lives as long as the
// process. run() is left to the caller's task.
AlertLoop& startAlertQueue(Monitor& mon);

}  // namespace zozuv
