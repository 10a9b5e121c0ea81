#pragma once
// The program's view of its data folder: config.json, samples/YYYY-MM-DD/<id>.bin and
// events.jsonl. One Store per process. Sample-file and event-log operations are serialized
// by the Store's own lock; configuration reads and writes are not (the Monitor serializes them).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "storage/types.h"

namespace zozuv {

class Store {
 public:
  // Creates dir/samples with missing parents (0755); the creation error comes back unchanged.
  static Result<std::unique_ptr<Store>> open(const std::string& dir);
  ~Store();

  const std::string& dir() const { return dir_; }

  // Missing file: empty ConfigFile. Undecodable: set aside as config.broken-YYYYMMDD-HHMMSS.json
  // and an empty ConfigFile. Any other read error is returned.
  Result<ConfigFile> LoadConfig();
  Status SaveConfig(const ConfigFile& cf);

  // Sample files. Append writes every row it can and reports the first error.
  Status Append(const std::vector<Row>& rows);
  // Samples with from <= ts <= to, ascending (stable for equal time stamps). A round-trip time
  // that no probe measures (negative, infinite) reads as a lost probe.
  std::vector<Sample> Read(std::int64_t id, double from, double to);
  // The samples of Read handed over as they come off the disk, with no list of them: `take`
  // gets runs of records in file order, day by day. False when a record lies before the one
  // handed over before it: the scan stops there, and the caller starts over with Read, which
  // sorts. The Store's lock is held while the day folders are listed and each file is opened,
  // not while records are read (files only grow or are replaced whole, so the records of an
  // opened file stay as they were); `take` runs without it.
  using SampleRuns = std::function<void(std::span<const Sample>)>;
  bool Scan(std::int64_t id, double from, double to, const SampleRuns& take);
  void DeleteTarget(std::int64_t id);
  // Deletes day folders older than `days` calendar days (the cut-off day itself stays).
  void Prune(int days);
  void Close();
  // A sample file's bytes cut to whole records, read under the lock; nothing when unreadable.
  std::optional<std::string> readFile(const std::string& path);
  std::string samplePath(std::string_view day, std::int64_t id) const;
  // The largest target id that has a sample file on any day; 0 when there is none.
  std::int64_t largestSampleId();
  // Merges a target's samples into its day files, each placed by its own time; a sample whose
  // time (to the tenth of a second) the day file already holds, or that came earlier in the
  // same call, is left out. Each changed day file is rewritten whole, in time order. The
  // number of samples added; a failure ends the import with "نوشتن <path>: <cause>" and the
  // days written until then stay.
  Result<std::int64_t> ImportSamples(std::int64_t id, const std::vector<Sample>& samples);

  // Event log.
  std::vector<Event> LoadEvents();
  Status AppendEvent(const Event& ev);
  Status RewriteEvents(const std::vector<Event>& events);

 private:
  explicit Store(std::string dir) : dir_(std::move(dir)) {}
  void closeAllLocked();
  // The target's files in the day folders of [from, to], in day order (they may not exist).
  std::vector<std::string> dayFiles(std::int64_t id, double from, double to);
  // Reads the files for Read and Scan; false when records came out of time order (with
  // stopWhenUnordered, at the first such record).
  bool readFiles(const std::vector<std::string>& paths, double from, double to, bool stopWhenUnordered,
                 const SampleRuns& take);

  std::string dir_;  // ends without a separator
  std::mutex mu_;
  std::map<std::int64_t, int> files_;  // target id -> open file of day_
  std::string day_;
};

// Whole-file write through path + ".tmp" and a rename; a failure leaves path untouched.
Status writeAtomic(const std::string& path, std::string_view bytes);

// config.json exactly as SaveConfig writes it (two-space indent, fixed member order, no final
// line break, "<" ">" "&" escaped), and its reading (an error for bad syntax or wrong types).
std::string encodeConfig(const ConfigFile& cf);
Result<ConfigFile> decodeConfig(std::string_view text);
// The "backup" member of config.json as written there (the password left out when empty).
ojson encodeBackup(const BackupCfg& b);

// One event as a compact JSON object (no line feed), and its reading.
std::string encodeEvent(const Event& ev);
Result<Event> decodeEvent(std::string_view line);

}  // namespace zozuv
