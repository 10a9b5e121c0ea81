#pragma once
// GET "/metrics": the monitor in the Prometheus text exposition format (version 0.0.4) for
// the administrators who gather several monitors into one Prometheus. Behind the same
// password check as every route; written straight as text from one copy of the figures, like
// the dashboard, so that a scrape every second stays cheap with a thousand targets.
#include <string>

#include "monitor/monitor.h"

namespace zozuv {

class App;

// The content type of the reply.
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// The exposition text of these figures: every target's state, newest round-trip time, probe
// and outage counters, and the probe loop's own health, all in base units.
std::string metricsText(const MetricsSnapshot& m);

void addMetricsRoutes(App& app);

}  // namespace zozuv
