// The per-day sample files: samples/YYYY-MM-DD/<id>.bin, each a plain run of 12-byte records
// (float64 time stamp, float32 round-trip time, both little-endian).
#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "common/clock.h"
#include "storage/file_io.h"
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
  DIR* d = ::opendir(folder.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    if (std::strlen(e->d_name) != 10) continue;
    if (foldersOnly) {
      bool dir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st {};
        dir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (!dir) continue;
    }
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The local date `days` calendar days before the day of now, YYYY-MM-DD.
std::string daysBack(double now, int days) {
  std::tm tm = localTm(now);
  tm.tm_mday -= days;
  tm.tm_hour = 12;  // midday, so that a daylight-saving shift never moves the date
  tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  return dayOf(static_cast<double>(t));
}

// Reads up to `want` bytes into buf; the count read (less at end of file), or -1.
ssize_t readUpTo(int fd, char* buf, size_t want) {
  size_t got = 0;
  while (got < want) {
    ssize_t n = ::read(fd, buf + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Cuts a piece of a record off the end of a sample file, so that the next append starts on a
// record boundary: a file left by a crash or cut short, or a write that stored only part of a
// record. Without this every later record of the day would be read shifted.
std::expected<void, int> cutTornTail(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  off_t torn = st.st_size % static_cast<off_t>(kRecord);
  if (torn == 0) return {};
  if (::ftruncate(fd, st.st_size - torn) != 0) return std::unexpected(errno);
  return {};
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
      int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0 && errno == ENOENT) {
        // The day folder went away under us (removed by hand, or a restore): make it again.
        if (makeFolders(dir_ + "/samples/" + day_, 0755)) {
          fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        }
      }
      if (fd < 0) {
        note(ioError("open", path, errno));
        continue;
      }
      if (auto cut = cutTornTail(fd); !cut) {
        note(ioError("truncate", path, cut.error()));
        ::close(fd);
        continue;
      }
      it = files_.emplace(row.id, fd).first;
    }
    Sample rec{row.ts, row.rtt};
    char bytes[kRecord];
    std::memcpy(bytes, &rec, kRecord);
    // One write per record: a record is never split by another writer of the same file.
    ssize_t n = ::write(it->second, bytes, kRecord);
    if (n < 0) {
      note(ioError("write", samplePath(day_, row.id), errno));
    } else if (static_cast<size_t>(n) != kRecord) {
      note(ioError("write", samplePath(day_, row.id), EIO));
    }
    if (static_cast<size_t>(n) != kRecord && !cutTornTail(it->second)) {
      // The piece could not be cut: the file is opened again (and cut then) by the next call.
      ::close(it->second);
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

Store::Pieces::~Pieces() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t Store::Pieces::records() const {
  size_t total = 0;
  for (const auto& path : paths_) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += static_cast<size_t>(st.st_size) / kRecord;
  }
  return total;
}

std::span<Sample> Store::Pieces::next() {
  for (;;) {
    if (fd_ < 0) {
      if (file_ == paths_.size()) return {};
      const std::string& path = paths_[file_++];
      std::lock_guard lock(st_.mu_);
      // Not blocking: something other than a file under that name (a pipe) must not hang us.
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd_ < 0) continue;
      struct stat st {};
      if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        continue;
      }
      left_ = static_cast<size_t>(st.st_size) / kRecord * kRecord;  // the records present now
    }
    size_t want = std::min(left_, kRecords * kRecord);
    ssize_t got = want > 0 ? readUpTo(fd_, reinterpret_cast<char*>(buf_), want) : 0;
    size_t n = got > 0 ? static_cast<size_t>(got) / kRecord : 0;  // a torn last record is left out
    left_ = got == static_cast<ssize_t>(want) ? left_ - want : 0;  // an error or the end stops the file
    if (left_ == 0) {
      ::close(fd_);
      fd_ = -1;
    }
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
  if (auto it = files_.find(id); it != files_.end()) {
    ::close(it->second);
    files_.erase(it);
  }
  std::string samples = dir_ + "/samples";
  DIR* d = ::opendir(samples.c_str());
  if (!d) return;
  std::string file = fmt::format("{}.bin", id);
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    (void)::unlinkat(::dirfd(d), (std::string(e->d_name) + "/" + file).c_str(), 0);
  }
  ::closedir(d);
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
  DIR* d = ::opendir(samples.c_str());
  if (!d) return 0;
  while (dirent* day = ::readdir(d)) {
    if (day->d_name[0] == '.') continue;
    DIR* files = ::opendir((samples + "/" + day->d_name).c_str());
    if (!files) continue;
    while (dirent* f = ::readdir(files)) {
      std::string_view name = f->d_name;
      if (!name.ends_with(".bin")) continue;
      name.remove_suffix(4);
      std::int64_t id = 0;
      auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
      if (ec == std::errc() && end == name.data() + name.size() && !name.empty() && name[0] != '-') {
        largest = std::max(largest, id);
      }
    }
    ::closedir(files);
  }
  ::closedir(d);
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
  if (auto it = files_.find(id); it != files_.end()) {
    ::close(it->second);
    files_.erase(it);
  }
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
