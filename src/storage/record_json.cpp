#include "storage/record_json.h"

namespace zozuv {

ojson eventJson(const Event& ev) {
  ojson o = ojson::object();
  o["id"] = ev.id;
  o["target_id"] = ev.target_id;
  o["name"] = ev.name;
  o["host"] = ev.host;
  o["ts"] = onum(ev.ts);
  o["kind"] = ev.kind;
  o["duration"] = onum(ev.duration);
  // Outage records keep the form they always had; only quality records carry a measure.
  if (!ev.measure.empty()) {
    o["measure"] = ev.measure;
    o["value"] = onum(ev.value);
    o["limit"] = onum(ev.limit);
  }
  return o;
}

ojson cfgJson(const Cfg& c) {
  ojson o = ojson::object();
  o["interval"] = c.interval;
  o["timeout_ms"] = c.timeout_ms;
  o["fail_threshold"] = c.fail_threshold;
  o["retention_days"] = c.retention_days;
  return o;
}

}  // namespace zozuv
