#pragma once
// The backup archive: one ZIP file of the monitor's whole state, written as a stream so that
// it can go straight into an HTTP reply or a file. Entries, in this order, all deflated and
// all dated at the start of the backup: manifest.json, config.json (targets, settings and page
// state; the backup and alert settings present but empty, so no password ever leaves),
// events.jsonl and, with history, samples/<day>/<id>.bin cut to whole records.
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace zozuv {

class Monitor;

// Where the archive's bytes go, in order; an error ends the writing.
using ByteSink = std::function<Status(std::string_view bytes)>;

// "Zozuv-backup", "-devices" without history, "-", the Persian stamp of `now`, ".zip".
std::string backupFileName(bool history, double now);

// Writes the archive; the number of targets in it. The Monitor's lock is held only for the
// snapshot and the Store's only while one sample file is read; sample folders and files that
// cannot be read are left out. The first error of the sink ends the writing with that error,
// and what was written until then is no usable archive.
Result<int> writeBackup(Monitor& mon, const ByteSink& sink, bool history);

}  // namespace zozuv
