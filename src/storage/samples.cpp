// The per-day sample files: samples/YYYY-MM-DD/<id>.bin, each a plain run of 12-byte records
// (float64 time stamp, float32 round-trip time, both little-endian).
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <set>

#include "common/clock.h"
#include "os/local_time.h"
#include "storage/store.h"

namespace zozuv {
namespace {

// Records go to disk as the bytes of Sample, which match the file format only little-endian.
static_assert(std::endian::native == std::endian::little);
constexpr size_t kRecord = sizeof(Sample);

// Names of the entries of a folder that are exactly ten characters long (a YYYY-MM-DD day),
// ascending; with foldersOnly, only real folders (a link to one is not followed).
std::vector<std::string> dayNames(const std::string& folder, bool foldersOnly) {
  std::vector<std::string> names;
  for (auto& e : listFolder(folder)) {
    if (e.name.size() != 10 || (foldersOnly && !e.isFolder)) continue;
    names.push_back(std::move(e.name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The local date `days` calendar days before the day of now, YYYY-MM-DD.
std::string daysBack(double now, int days) {
  LocalDateTime t = localDateTimeOf(now);
  t.day -= days;
  t.hour = 12;  // midday, so that a daylight-saving shift never moves the date
  t.minute = t.second = 0;
  return dayOf(localToUnix(t).value_or(-1));
}

// Cuts a piece of a record off the end of a sample file, so that the next append starts on a
// record boundary: a file left by a crash or cut short, or a write that stored only part of a
// record. Without this every later record of the day would be read shifted.
SysResult<void> cutTornTail(File& file) {
  auto size = file.size();
  if (!size) return std::unexpected(size.error());
  std::uint64_t torn = *size % kRecord;
  if (torn == 0) return {};
  return file.truncate(*size - torn);
}

}  // namespace

Status Store::Append(const std::vector<Row>& rows) {
  if (rows.empty()) return {};
  std::lock_guard lock(mu_);
  std::string day = dayOf(rows.front().ts);
  if (day != day_) {
    closeAllLocked();
    // day_ moves only once the folder exists, so a failed creation is retried by the next call.
    if (auto st = makeFolders(dir_ + "/samples/" + day, 0755); !st) return st;
    day_ = day;
  }
  Status first{};
  auto note = [&](Error e) {
    if (first) first = std::unexpected(std::move(e));
  };
  for (const Row& row : rows) {
    auto it = files_.find(row.id);
    if (it == files_.end()) {
      std::string path = samplePath(day_, row.id);
      auto file = File::open(path, OpenFor::append, 0644);
      if (!file && isNotFound(file.error())) {
        // The day folder went away under us (removed by hand, or a restore): make it again.
        if (makeFolders(dir_ + "/samples/" + day_, 0755)) file = File::open(path, OpenFor::append, 0644);
      }
      if (!file) {
        note(ioError("open", path, file.error()));
        continue;
      }
      if (auto cut = cutTornTail(*file); !cut) {
        note(ioError("truncate", path, cut.error()));
        continue;
      }
      it = files_.emplace(row.id, std::move(*file)).first;
    }
    Sample rec{row.ts, row.rtt};
    char bytes[kRecord];
    std::memcpy(bytes, &rec, kRecord);
    // One write per record: a record is never split by another writer of the same file.
    auto n = it->second.write(bytes, kRecord);
    if (!n) {
      note(ioError("write", samplePath(day_, row.id), n.error()));
    } else if (*n != kRecord) {
      note(ioError("write", samplePath(day_, row.id), ioFault()));
    }
    if ((!n || *n != kRecord) && !cutTornTail(it->second)) {
      // The piece could not be cut: the file is opened again (and cut then) by the next call.
      files_.erase(it);
    }
  }
  return first;
}

std::vector<std::string> Store::dayFiles(std::int64_t id, double from, double to) {
  std::string first = dayOf(std::max(from, 0.0));
  // Imports file a sample by its time to the tenth of a second, so one up to a twentieth of a
  // second before midnight may lie in the next day's file.
  std::string last = dayOf(to + 0.05);
  std::vector<std::string> paths;
  std::lock_guard lock(mu_);
  for (const auto& day : dayNames(dir_ + "/samples", false)) {
    if (day >= first && day <= last) paths.push_back(samplePath(day, id));
  }
  return paths;
}

Store::Pieces::Pieces(Store& st, std::int64_t id, double from, double to)
    : st_(st), paths_(st.dayFiles(id, from, to)) {}

Store::Pieces::~Pieces() = default;

std::size_t Store::Pieces::records() const {
  size_t total = 0;
  for (const auto& path : paths_) {
    if (auto size = plainFileSize(path)) total += static_cast<size_t>(*size / kRecord);
  }
  return total;
}

std::span<Sample> Store::Pieces::next() {
  for (;;) {
    if (!open_) {
      if (file_ == paths_.size()) return {};
      const std::string& path = paths_[file_++];
      std::lock_guard lock(st_.mu_);
      // Something other than a file under that name (a pipe) must not hang us.
      auto file = File::open(path, OpenFor::read);
      if (!file || !file->isPlainFile()) continue;
      auto size = file->size();
      if (!size) continue;
      open_ = std::move(*file);
      left_ = static_cast<size_t>(*size / kRecord * kRecord);  // the records present now
    }
    size_t want = std::min(left_, kRecords * kRecord);
    size_t got = 0;
    bool failed = false;
    if (want > 0) {
      auto r = open_.readUpTo(reinterpret_cast<char*>(buf_), want);
      failed = !r;
      got = r ? *r : 0;
    }
    size_t n = got / kRecord;                            // a torn last record is left out
    left_ = !failed && got == want ? left_ - want : 0;  // an error or the end stops the file
    if (left_ == 0) (void)open_.close();
    if (n > 0) return {buf_, n};
  }
}

std::vector<Sample> Store::Read(std::int64_t id, double from, double to) {
  Pieces pieces(*this, id, from, to);
  std::vector<Sample> out;
  out.reserve(pieces.records());  // allocated once
  bool ordered = true;
  double prev = -INFINITY;  // the time stamp of the record kept last
  for (std::span<Sample> piece = pieces.next(); !piece.empty(); piece = pieces.next()) {
    Sample* buf = piece.data();
    size_t n = piece.size();
    // The common case, a piece in order and so wholly inside the range when its ends are, is
    // checked with one comparison per record and copied at once. On the way, a round-trip
    // time that no probe gives becomes the one lost-probe value, so a damaged record never
    // reaches a sum or a reply.
    bool inOrder = true;
    double p = prev;
    for (size_t i = 0; i < n; ++i) {
      double ts = buf[i].ts;
      if (!realRtt(buf[i].rtt)) buf[i].rtt = NAN;
      inOrder &= ts >= p;
      p = ts;
    }
    if (inOrder && buf[0].ts >= from && buf[n - 1].ts <= to) {
      out.insert(out.end(), buf, buf + n);
      prev = buf[n - 1].ts;
      continue;
    }
    // Otherwise the kept records are copied in runs.
    size_t run = n;
    for (size_t i = 0; i < n; ++i) {
      double ts = buf[i].ts;
      if (ts >= from && ts <= to) {
        if (ts < prev) ordered = false;
        prev = ts;
        if (run == n) run = i;
      } else if (run != n) {
        out.insert(out.end(), buf + run, buf + i);
        run = n;
      }
    }
    if (run != n) out.insert(out.end(), buf + run, buf + n);
  }
  if (!ordered) {
    std::stable_sort(out.begin(), out.end(), [](const Sample& a, const Sample& b) { return a.ts < b.ts; });
  }
  return out;
}

void Store::DeleteTarget(std::int64_t id) {
  std::lock_guard lock(mu_);
  if (auto it = files_.find(id); it != files_.end()) files_.erase(it);
  std::string samples = dir_ + "/samples";
  std::string file = fmt::format("{}.bin", id);
  for (const auto& e : listFolder(samples)) (void)removeFile(samples + "/" + e.name + "/" + file);
}

void Store::Prune(int days) {
  std::lock_guard lock(mu_);
  std::string cutoff = daysBack(nowF(), days);
  std::string samples = dir_ + "/samples";
  for (const auto& day : dayNames(samples, true)) {
    if (day >= cutoff || day == day_) continue;
    std::error_code ec;  // what cannot be removed now is tried again at the next prune
    std::filesystem::remove_all(samples + "/" + day, ec);
  }
}

std::int64_t Store::largestSampleId() {
  std::lock_guard lock(mu_);
  std::int64_t largest = 0;
  std::string samples = dir_ + "/samples";
  for (const auto& day : listFolder(samples)) {
    if (day.name[0] == '.') continue;
    for (const auto& f : listFolder(samples + "/" + day.name)) {
      std::string_view name = f.name;
      if (!name.ends_with(".bin")) continue;
      name.remove_suffix(4);
      std::int64_t id = 0;
      auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
      if (ec == std::errc() && end == name.data() + name.size() && !name.empty() && name[0] != '-') {
        largest = std::max(largest, id);
      }
    }
  }
  return largest;
}

void Store::Close() {
  std::lock_guard lock(mu_);
  closeAllLocked();
}

Result<std::int64_t> Store::ImportSamples(std::int64_t id, const std::vector<Sample>& samples) {
  // Every decision goes by the time to the tenth of a second, the day included: a time taken
  // from another program's dates lands a microsecond off whole seconds, and its sample at
  // midnight must fall on the same day as the same moment read a microsecond later.
  auto key = [](double ts) { return std::llround(ts * 10); };
  auto dayOfKey = [](long long k) { return dayOf(static_cast<double>(k) / 10); };
  std::map<std::string, std::vector<Sample>> byDay;
  for (const Sample& s : samples) {
    if (std::isfinite(s.ts)) byDay[dayOfKey(key(s.ts))].push_back(s);
  }

  std::lock_guard lock(mu_);
  // The next live append opens the file afresh, after the rewrite below.
  if (auto it = files_.find(id); it != files_.end()) files_.erase(it);
  std::int64_t added = 0;
  for (auto& [day, list] : byDay) {
    if (auto st = makeFolders(dir_ + "/samples/" + day, 0755); !st) return std::unexpected(st.error());
    std::string path = samplePath(day, id);
    std::vector<Sample> merged;
    if (auto bytes = readWhole(path)) {
      merged.resize(bytes->size() / kRecord);
      // An empty list has no data pointer to hand to memcpy (a file of a torn record only).
      if (!merged.empty()) std::memcpy(static_cast<void*>(merged.data()), bytes->data(), merged.size() * kRecord);
    }
    std::set<long long> seen;
    for (const Sample& s : merged) seen.insert(key(s.ts));
    // The live writer files a sample by its unrounded time, so one that rounds to midnight may
    // sit in the file of the day before: its keys count as stored too.
    std::set<std::string> before;
    for (const Sample& s : list) {
      std::string other = dayOf(static_cast<double>(key(s.ts)) / 10 - 0.05);
      if (other != day) before.insert(std::move(other));
    }
    for (const auto& other : before) {
      if (auto bytes = readWhole(samplePath(other, id))) {
        for (size_t i = 0; i + kRecord <= bytes->size(); i += kRecord) {
          Sample s;
          std::memcpy(static_cast<void*>(&s), bytes->data() + i, kRecord);
          seen.insert(key(s.ts));
        }
      }
    }
    std::size_t kept = merged.size();
    for (const Sample& s : list) {
      if (seen.insert(key(s.ts)).second) merged.push_back(s);
    }
    if (merged.size() == kept) continue;
    added += static_cast<std::int64_t>(merged.size() - kept);
    std::stable_sort(merged.begin(), merged.end(), [](const Sample& a, const Sample& b) { return a.ts < b.ts; });
    std::string_view bytes(reinterpret_cast<const char*>(merged.data()), merged.size() * kRecord);
    if (auto st = writeAtomic(path, bytes); !st) return fail(fmt::format("نوشتن {}: {}", path, st.error().text));
  }
  return added;
}

std::optional<std::string> Store::readFile(const std::string& path) {
  std::lock_guard lock(mu_);
  auto bytes = readWhole(path);
  if (!bytes) return std::nullopt;
  bytes->resize(bytes->size() / kRecord * kRecord);
  return std::move(*bytes);
}

}  // namespace zozuv
