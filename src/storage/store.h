#pragma once
// The program's view of its data folder: config.json, samples/YYYY-MM-DD/<id>.bin and
// events.jsonl. One Store per process. Sample-file and event-log operations are serialized
// by the Store's own lock; configuration reads and writes are not (the Monitor serializes them).
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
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
#include "os/file.h"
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
  // Reads a target's files of the days of [from, to] a piece at a time, each piece as stored,
  // for the loops that take weeks of samples: they check each record with Walk in the same
  // pass as their own work, and get exactly the samples of Read unless Walk finds the files
  // out of time order (then they forget what they took and use Read, which sorts). The
  // Store's lock is held while the day folders are listed and each file is opened, not while
  // records are read (files only grow or are replaced whole, so the records of an opened file
  // stay as they were). The buffer is a member: on the stack, whose pages stay mapped, rather
  // than on the heap, whose freed top the allocator gives back, so that every read would fault
  // its pages in anew.
  class Pieces {
   public:
    static constexpr std::size_t kRecords = (64 << 10) / sizeof(Sample);  // larger saves no time
    Pieces(Store& st, std::int64_t id, double from, double to);
    ~Pieces();
    Pieces(const Pieces&) = delete;
    Pieces& operator=(const Pieces&) = delete;
    // The next piece of whole records, as stored; empty after the last.
    std::span<Sample> next();
    // The records the files held when listed (a hint: they may grow).
    std::size_t records() const;

   private:
    Store& st_;
    std::vector<std::string> paths_;
    std::size_t file_ = 0;  // the next file to open
    File open_;
    std::size_t left_ = 0;  // bytes of whole records of open_ still to read
    Sample buf_[kRecords];
  };

  // The checks of Read, record by record, for a loop over Pieces: begin() at each piece, then
  // check() for each record, and rtt() for the round-trip time of each record kept.
  class Walk {
   public:
    enum Verdict { kSkip, kKeep, kUnordered };
    Walk(double from, double to) : from_(from), to_(to) {}
    void begin(std::span<const Sample> piece) {
      // A piece whose ends lie in the range lies in it wholly when it is in order. A record in
      // order but beyond the range is followed by one that goes back in time (the last lies
      // in the range), which ends the walk; so one comparison per record suffices there.
      // Both ends are checked against both bounds: a damaged piece may start after the range
      // or end before it.
      inside_ = inRange(piece.front().ts) && inRange(piece.back().ts);
    }
    // kKeep for a record of the range, kSkip for one outside it (or with no time at all),
    // kUnordered when the files are out of time order: stop and start over with Read.
    Verdict check(double ts) {
      if (!(inside_ && ts >= prev_)) {
        if (!(ts >= from_ && ts <= to_)) return kSkip;
        if (ts < prev_) return kUnordered;
      }
      prev_ = ts;
      return kKeep;
    }
    // Whether the piece's ends lie in the range: then every record in order is kept, and
    // check() finds the files out of order at any other but one before the range (skipped).
    bool inside() const { return inside_; }
    // Whether a time lies in the range; once check() has kept a piece's records without
    // finding them out of order, these are the ones it kept.
    bool inRange(double ts) const { return ts >= from_ && ts <= to_; }
    // The round-trip time as Read gives it.
    static float rtt(float stored) { return realRtt(stored) ? stored : NAN; }
    // The time stamp of the record kept last. A loop that checks the records of a piece whose
    // ends lie in the range itself (each one not older than the one before) says with kept()
    // up to which one it took them.
    double last() const { return prev_; }
    void kept(double ts) { prev_ = ts; }

   private:
    double from_, to_;
    double prev_ = -INFINITY;  // the time stamp of the record kept last
    bool inside_ = false;
  };

  // Whether a stored round-trip time is one that a probe can give: zero or more, and finite
  // (rtt >= 0 && rtt < infinity, -0 included); any other reads as a lost probe. Tested on the
  // bits, which costs a third of the float comparisons.
  static bool realRtt(float rtt) {
    auto bits = std::bit_cast<std::uint32_t>(rtt);
    return bits < 0x7f800000u || bits == 0x80000000u;
  }

  // Hands a target's samples of [from, to] to take(walk, first, end) piece by piece as Pieces
  // reads them, with the Walk that checks each record; false as soon as take returns false
  // (it found the files out of time order).
  template <class Take>
  bool WalkFiles(std::int64_t id, double from, double to, Take&& take) {
    Pieces pieces(*this, id, from, to);
    Walk walk(from, to);
    for (std::span<Sample> piece = pieces.next(); !piece.empty(); piece = pieces.next()) {
      walk.begin(piece);
      if (!take(walk, piece.data(), piece.data() + piece.size())) return false;
    }
    return true;
  }
  // The same for samples already in time order, every one of them kept.
  template <class Take>
  static void WalkList(std::span<const Sample> list, Take&& take) {
    if (list.empty()) return;
    Walk walk(-INFINITY, INFINITY);
    walk.begin(list);
    take(walk, list.data(), list.data() + list.size());
  }
  void DeleteTarget(std::int64_t id);
  // Deletes day folders older than `days` calendar days (the cut-off day itself stays).
  void Prune(int days);
  void Close();
  // A sample file's bytes cut to whole records, read under the lock; nothing when unreadable.
  std::optional<std::string> readFile(const std::string& path);
  std::string samplePath(std::string_view day, std::int64_t id) const;
  // The largest target id that has a sample file on any day; 0 when there is none.
  std::int64_t largestSampleId();
  // Merges a target's samples into its day files, each placed by the day of its time to the
  // tenth of a second; a sample whose time (to the tenth) is already stored, or that came
  // earlier in the same call, is left out. Each changed day file is rewritten whole, in time
  // order. The number of samples added; a failure ends the import with "نوشتن <path>: <cause>"
  // and the days written until then stay.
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

  std::string dir_;  // ends without a separator
  std::mutex mu_;
  std::map<std::int64_t, File> files_;  // target id -> open file of day_
  std::string day_;
};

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
