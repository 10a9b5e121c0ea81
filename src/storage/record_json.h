#pragma once
// The one JSON form of an Event and of the monitoring settings, used alike by the event log,
// the configuration file and the replies, so that all of them carry the same members in the
// same order.
#include "common/json.h"
#include "storage/types.h"

namespace zozuv {

// "id", "target_id", "name", "host", "ts", "kind", "duration", in this order; numbers in their
// shortest form.
ojson eventJson(const Event& ev);

// "interval", "timeout_ms", "fail_threshold", "retention_days", in this order.
ojson cfgJson(const Cfg& c);

}  // namespace zozuv
