#include "backup/restore.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "common/clock.h"
#include "monitor/monitor.h"
#include "os/local_time.h"
#include "storage/store.h"

namespace zozuv {
namespace {

constexpr const char* kMsgNotBackup = "این فایل، پشتیبان Zozuv نیست";
constexpr const char* kMsgNoConfig = "این فایل، پشتیبان Zozuv نیست (config.json ندارد)";
constexpr const char* kMsgDamaged = "فایل پشتیبان خراب است";

// Decoded sizes an entry may have: our own archives stay far below them (a day of one target
// probed every second is 1 MiB), while a small crafted archive cannot inflate into memory
// without bound.
constexpr std::uint64_t kMaxEntry = 64ull << 20;
constexpr std::uint64_t kMaxEvents = 256ull << 20;
constexpr std::size_t kMaxEventLine = 1 << 20;
constexpr std::int64_t kGroup = 200;                   // sample entries per flush
constexpr std::size_t kMaxPending = (64u << 20) / 12;  // samples held before a flush at most
constexpr std::size_t kRecord = 12;

bool isSampleEntry(const std::string& name) { return name.starts_with("samples/") && name.ends_with(".bin"); }

// Names are data, never paths: but one that would climb out of a folder, start at the root or
// use the other separator marks the archive as no archive of ours.
bool safeName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    std::string_view seg = std::string_view(name).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return name.find('\0') == std::string::npos;
}

std::uint64_t capOf(const std::string& name) { return name == "events.jsonl" ? kMaxEvents : kMaxEntry; }

// A seekable ZIP reader over a file: entries in central-directory order, each read in blocks
// whose CRC libarchive checks at the entry's end.
class ZipReader {
 public:
  ZipReader() : a_(archive_read_new()) {}
  ~ZipReader() {
    if (a_) archive_read_free(a_);
  }
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  bool open(const std::string& path) {
    return a_ && archive_read_support_format_zip_seekable(a_) == ARCHIVE_OK &&
           archive_read_open_filename(a_, path.c_str(), 1 << 16) == ARCHIVE_OK;
  }

  // The next entry's name and whether it is a regular file; nothing at the end; false in
  // `ok` when the directory cannot be read.
  std::optional<std::pair<std::string, bool>> next(bool& ok) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(a_, &e);
    ok = r == ARCHIVE_OK || r == ARCHIVE_EOF;
    if (r != ARCHIVE_OK) return std::nullopt;
    const char* name = archive_entry_pathname(e);
    return std::make_pair(std::string(name ? name : ""), archive_entry_filetype(e) == AE_IFREG);
  }

  // Hands the entry's bytes to take in blocks; false when they cannot be read, fail their
  // check, or exceed `cap` in total.
  template <class F>
  bool read(std::uint64_t cap, F take) {
    std::uint64_t total = 0;
    for (;;) {
      const void* buf = nullptr;
      size_t n = 0;
      la_int64_t offset = 0;
      int r = archive_read_data_block(a_, &buf, &n, &offset);
      if (r == ARCHIVE_EOF) return true;
      if (r != ARCHIVE_OK) return false;
      // A sparse gap would count as bytes we never saw: not in a ZIP of ours.
      if (offset < 0 || static_cast<std::uint64_t>(offset) != total) return false;
      total += n;
      if (total > cap) return false;
      if (n > 0) take(static_cast<const char*>(buf), n);
    }
  }

 private:
  struct archive* a_;
};

// The first pass: every entry read and checked; config.json kept; the position each name
// finally has (a later entry of the same name wins).
struct Checked {
  std::map<std::string, std::size_t> index;
  std::string config;
};

Result<Checked> check(const std::string& path) {
  ZipReader zip;
  if (!zip.open(path)) return fail(kMsgNotBackup);
  Checked c;
  for (std::size_t pos = 0;; ++pos) {
    bool ok = false;
    auto entry = zip.next(ok);
    if (!ok) return fail(pos == 0 ? kMsgNotBackup : kMsgDamaged);
    if (!entry) break;
    const auto& [name, regular] = *entry;
    if (!safeName(name)) return fail(kMsgDamaged);
    std::string kept;
    bool isConfig = regular && name == "config.json";
    if (!zip.read(capOf(name), [&](const char* p, size_t n) {
          if (isConfig) kept.append(p, n);
        }))
      return fail(kMsgDamaged);
    if (!regular) continue;
    c.index[name] = pos;
    if (isConfig) c.config = std::move(kept);
  }
  if (!c.index.contains("config.json")) return fail(kMsgNoConfig);
  return c;
}

// The target id of samples/<day>/<id>.bin; nothing when the base name is no decimal integer.
std::optional<std::int64_t> sampleTarget(const std::string& name) {
  size_t slash = name.rfind('/');
  std::string_view base = std::string_view(name).substr(slash + 1);
  base.remove_suffix(4);
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(base.data(), base.data() + base.size(), id);
  if (base.empty() || ec != std::errc() || end != base.data() + base.size()) return std::nullopt;
  return id;
}

// The local start of the day of "samples/YYYY-MM-DD/<file>"; nothing for another form.
std::optional<double> sampleDayStart(const std::string& name) {
  if (std::count(name.begin(), name.end(), '/') != 2) return std::nullopt;
  std::string_view day = std::string_view(name).substr(8, name.find('/', 8) - 8);
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (day[i] < '0' || day[i] > '9') return std::nullopt;
  LocalDateTime t;
  t.year = std::stoi(std::string(day.substr(0, 4)));
  t.month = std::stoi(std::string(day.substr(5, 2)));
  t.day = std::stoi(std::string(day.substr(8, 2)));
  if (t.month > 12 || t.day < 1 || t.day > 31) return std::nullopt;
  return localToUnix(t);
}

// Splits a block stream into lines (LF, a CR before it dropped); a line longer than the limit
// ends the reading.
class LineSplitter {
 public:
  template <class F>
  void feed(const char* p, size_t n, F take) {
    if (stopped_) return;
    std::string_view data(p, n);
    for (;;) {
      size_t lf = data.find('\n');
      if (lf == std::string_view::npos) {
        pending_.append(data);
        if (pending_.size() > kMaxEventLine) stopped_ = true;
        return;
      }
      pending_.append(data.substr(0, lf));
      if (pending_.size() > kMaxEventLine) {
        stopped_ = true;
        return;
      }
      finish(take);
      data.remove_prefix(lf + 1);
    }
  }
  template <class F>
  void end(F take) {
    if (!stopped_ && !pending_.empty()) finish(take);
  }

 private:
  template <class F>
  void finish(F take) {
    std::string_view line = pending_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    take(line);
    pending_.clear();
  }
  std::string pending_;
  bool stopped_ = false;
};

}  // namespace

Result<ojson> Restore(Monitor& mon, const std::string& path, const RestoreOpts& opts, const RestoreProgress& progress) {
  auto checked = check(path);
  if (!checked) return std::unexpected(checked.error());
  auto archived = decodeConfig(checked->config);
  if (!archived) return fail(kMsgDamaged);
  // Any JSON object decodes as a configuration with no targets, and a replace with that would
  // remove every target: another program's config.json is no backup of ours.
  {
    json top = json::parse(checked->config, nullptr, false);
    if (!top.is_object() || !top.contains("targets") || !top.contains("cfg")) return fail(kMsgNotBackup);
  }

  std::optional<Monitor::RestoreSettings> settings;
  if (opts.Settings) settings = Monitor::RestoreSettings{archived->cfg, archived->ui};
  Monitor::TargetMerge merged = mon.mergeTargets(archived->targets, settings);

  std::int64_t total = 0;
  std::optional<double> oldestDay;
  for (const auto& [name, pos] : checked->index) {
    if (!isSampleEntry(name)) continue;
    ++total;
    if (auto start = sampleDayStart(name); start && (!oldestDay || *start < *oldestDay)) oldestDay = start;
  }

  std::int64_t samples = 0;
  std::set<std::int64_t> touched;
  std::map<std::int64_t, std::vector<Sample>> pending;
  std::size_t pendingCount = 0;
  Status flushed;
  auto flush = [&]() -> Status {
    for (auto& [archiveID, list] : pending) {
      std::int64_t id = merged.idMap.at(archiveID);
      std::stable_sort(list.begin(), list.end(), [](const Sample& a, const Sample& b) { return a.ts < b.ts; });
      auto n = mon.store().ImportSamples(id, list);
      if (!n) return std::unexpected(n.error());
      samples += *n;
      touched.insert(id);
    }
    pending.clear();
    pendingCount = 0;
    return {};
  };

  std::vector<Event> events;
  bool hasEvents = false;
  ZipReader zip;
  if (!zip.open(path)) return fail(kMsgDamaged);
  std::int64_t done = 0;
  for (std::size_t pos = 0;; ++pos) {
    bool ok = false;
    auto entry = zip.next(ok);
    if (!ok) return fail(kMsgDamaged);
    if (!entry) break;
    const std::string& name = entry->first;
    auto at = checked->index.find(name);
    if (at == checked->index.end() || at->second != pos) continue;  // replaced by a later one
    if (name == "events.jsonl") {
      hasEvents = true;
      LineSplitter lines;
      auto take = [&](std::string_view line) {
        if (auto ev = decodeEvent(line)) events.push_back(std::move(*ev));
      };
      if (!zip.read(kMaxEvents, [&](const char* p, size_t n) { lines.feed(p, n, take); })) return fail(kMsgDamaged);
      lines.end(take);
      continue;
    }
    if (!isSampleEntry(name)) continue;
    ++done;
    auto archiveID = sampleTarget(name);
    if (!archiveID) continue;
    bool mapped = merged.idMap.contains(*archiveID);
    std::string tail;  // a record split between blocks
    std::vector<Sample>* list = mapped ? &pending[*archiveID] : nullptr;
    if (!zip.read(kMaxEntry, [&](const char* p, size_t n) {
          if (!list) return;
          tail.append(p, n);
          size_t whole = tail.size() / kRecord * kRecord;
          for (size_t i = 0; i < whole; i += kRecord) {
            Sample s;
            std::memcpy(static_cast<void*>(&s), tail.data() + i, kRecord);
            // Times no monitor writes would only make folders of nonsense days.
            if (!std::isfinite(s.ts) || s.ts < 0 || s.ts > 1e11) continue;
            list->push_back(s);
            ++pendingCount;
          }
          tail.erase(0, whole);
        }))
      return fail(kMsgDamaged);
    if (done % kGroup == 0 || done == total || pendingCount >= kMaxPending) {
      if (auto st = flush(); !st) return std::unexpected(st.error());
    }
    if (progress) progress(done, total);
  }
  if (auto st = flush(); !st) return std::unexpected(st.error());

  std::int64_t eventsAdded = 0;
  if (hasEvents) {
    auto n = mon.mergeEvents(events, merged.idMap);
    if (!n) return std::unexpected(n.error());
    eventsAdded = *n;
  }
  mon.reloadMemory(touched);

  std::optional<std::int64_t> retention;
  if (samples > 0 && oldestDay) {
    double days = std::ceil((nowF() - *oldestDay) / 86400) + 2;
    if (static_cast<double>(mon.Cfg().retention_days) < days) {
      auto cfg = mon.SetCfg(json{{"retention_days", days}});
      if (cfg) retention = cfg->retention_days;
    }
  }

  // Removal comes last, once everything else has been done: a restore that fails on the way
  // never leaves the user with fewer targets than before.
  std::int64_t removed = 0;
  if (opts.Replace) {
    for (auto id : merged.absent) {
      mon.Remove(id);
      ++removed;
    }
  }

  ojson summary = ojson::object();
  summary["targets"] = archived->targets.size();
  summary["added"] = merged.added;
  summary["updated"] = merged.updated;
  summary["removed"] = removed;
  summary["samples"] = samples;
  summary["events"] = eventsAdded;
  summary["settings"] = opts.Settings;
  if (retention) summary["retention"] = *retention;
  return summary;
}

}  // namespace zozuv
