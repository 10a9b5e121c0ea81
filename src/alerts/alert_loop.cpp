#include "alerts/alert_loop.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "alerts/texts.h"
#include "common/log.h"
#include "monitor/monitor.h"

namespace zozuv {

AlertLoop::AlertLoop(Monitor& mon, AlertSenders senders) : mon_(mon), senders_(std::move(senders)) {}

void AlertLoop::queueAlerts(const std::vector<Event>& events) {
  if (events.empty()) return;
  AlertCfg cfg = mon_.Alerts();
  if (!cfg.enabled || (cfg.emails.empty() && cfg.mobiles.empty())) return;
  std::set<std::int64_t> only(cfg.targets.begin(), cfg.targets.end());  // empty "only": nothing passes

  std::lock_guard lock(mu_);
  for (const Event& ev : events) {
    if (cfg.only && !only.contains(ev.target_id)) continue;
    // Quality records are made only while a limit is on, so they always pass here.
    bool quality = ev.kind == "degraded" || ev.kind == "recovered";
    if ((ev.kind == "down" && cfg.on_down) || (ev.kind == "up" && cfg.on_up) || quality) queue_.push_back(ev);
  }
  if (queue_.size() > kMaxQueue) queue_.erase(queue_.begin(), queue_.end() - kMaxQueue);
}

bool AlertLoop::tick(double now) {
  std::vector<Event> batch;
  {
    std::lock_guard lock(mu_);
    if (queue_.empty()) {
      windowStart_.reset();
      return false;
    }
    if (!windowStart_) windowStart_ = now;
    if (now - *windowStart_ < kWindow) return false;
    batch = std::exchange(queue_, {});
    windowStart_.reset();
  }
  AlertText mail = alertText(batch, false);
  std::string sms = alertText(batch, true).body;
  if (auto sent = sendAlert(mon_, mail.subject, mail.body, sms, false, senders_); !sent) {
    logLine("send alert: " + sent.error().text);
  }
  return true;
}

void AlertLoop::run() {
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  while (!mon_.waitStop(kWake)) {
    tick(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

std::vector<Event> AlertLoop::queued() const {
  std::lock_guard lock(mu_);
  return queue_;
}

AlertLoop& startAlertQueue(Monitor& mon) {
  // Tasks that are never joined use it, so it is never destroyed.
  auto* loop = new AlertLoop(mon);
  mon.setEventSink([loop](const std::vector<Event>& events) { loop->queueAlerts(events); });
  return *loop;
}

}  // namespace zozuv
