#pragma once
// Restore of a backup archive into the running monitor: targets matched by host (letter case
// ignored) and added when missing, optionally the settings and page state taken over and the
// targets missing from the archive removed, samples and events added without duplicates.
// Every entry is read and checked (names, sizes, CRCs, config.json) before anything changes:
// a damaged, truncated or foreign file is refused with nothing changed.
#include <cstdint>
#include <functional>
#include <string>

#include "common/error.h"
#include "common/json.h"

namespace zozuv {

class Monitor;

struct RestoreOpts {
  bool Replace = false;   // remove the targets whose host the archive does not have
  bool Settings = true;   // take over the monitoring settings and the page state
};

// Called after each sample entry with (entries done, sample entries in the archive).
using RestoreProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// Restores the archive in the file at `path` (an upload kept on disk). The summary: "targets",
// "added", "updated", "removed", "samples", "events", "settings" and, when the retention had
// to be raised to keep the restored samples, "retention".
Result<ojson> Restore(Monitor& mon, const std::string& path, const RestoreOpts& opts,
                      const RestoreProgress& progress = {});

}  // namespace zozuv
