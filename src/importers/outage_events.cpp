#include "importers/outage_events.h"

#include <cmath>

namespace zozuv {

std::vector<Event> outageEvents(std::int64_t id, const std::vector<Sample>& samples, std::int64_t threshold) {
  std::vector<Event> out;
  std::int64_t lost = 0;
  bool down = false;
  double since = 0;
  auto event = [&](double ts, const char* kind, double duration) {
    Event e;
    e.target_id = id;
    e.ts = ts;
    e.kind = kind;
    e.duration = duration;
    out.push_back(std::move(e));
  };
  for (const Sample& s : samples) {
    double ts = s.ts;
    if (std::isnan(s.rtt)) {
      if (++lost >= threshold && !down) {
        down = true;
        since = ts;
        event(ts, "down", 0);
      }
      continue;
    }
    if (down) event(ts, "up", ts - since);
    lost = 0;
    down = false;
  }
  if (down && !samples.empty()) {
    double end = samples.back().ts + 1;
    event(end, "end", end - since);
  }
  return out;
}

}  // namespace zozuv
