#pragma once
// A MultiPing workspace or data file brought into the running monitor. A workspace gives
// targets and a layout suggestion for the wall; a data file gives targets, their history
// merged into the sample files without duplicates, and the outages found in it, which replace
// the events held for the same stretch of time.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "importers/mpdata.h"
#include "importers/mws.h"

namespace zozuv {

class Monitor;

// A host's description as a target name: trimmed, and empty when it holds nothing but blanks
// and "-".
std::string mpName(std::string_view desc);

// Adds or names the workspace's targets. The summary: "targets" (hosts in the file), "added",
// "renamed", "layout" (target id -> [x, y, width, height] of its graph window), "ranges"
// (target id -> seconds, for windows whose span differs from the default), "default_range"
// (seconds) and "frames" (graph windows in the file).
ojson ImportMWS(Monitor& mon, const mwsFile& file);

// Called after each host that had samples with (its position in the file from 1, hosts).
using MPProgress = std::function<void(std::int64_t position, std::int64_t hosts)>;

// Imports a data file. The summary: "hosts", "added", "renamed", "samples" (read), "new_samples"
// (not stored before), "events" (outages found) and, when any sample was read, "first" and
// "last" (Unix seconds) and, when the retention had to be raised to keep them, "retention".
// Fails with "نوشتن <path>: <cause>" when a sample file cannot be written (what was written
// stays) or with the event log's write error.
Result<ojson> ImportMPData(Monitor& mon, const mpData& data, const MPProgress& progress = {});

}  // namespace zozuv
