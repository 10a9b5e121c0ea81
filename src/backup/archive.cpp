#include "backup/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "common/clock.h"
#include "common/jalali.h"
#include "common/json.h"
#include "monitor/monitor.h"
#include "storage/store.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kArchiveVersion = "3.8";

// A libarchive ZIP writer whose bytes go to a ByteSink. The sink's own error is kept, so the
// caller sees it rather than libarchive's wording of it.
class ZipWriter {
 public:
  ZipWriter(const ByteSink& sink, double now) : sink_(sink), now_(now), a_(archive_write_new()) {}
  ~ZipWriter() {
    if (a_) archive_write_free(a_);
  }
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  Status open() {
    if (!a_) return fail("zip: out of memory");
    if (archive_write_set_format_zip(a_) != ARCHIVE_OK ||
        archive_write_set_option(a_, "zip", "compression", "deflate") != ARCHIVE_OK ||
        archive_write_set_bytes_per_block(a_, 65536) != ARCHIVE_OK ||
        // No padding after the central directory: the file ends where the ZIP ends.
        archive_write_set_bytes_in_last_block(a_, 1) != ARCHIVE_OK)
      return failure();
    if (archive_write_open(a_, this, nullptr, &ZipWriter::write, nullptr) != ARCHIVE_OK) return failure();
    return {};
  }

  Status add(const std::string& name, std::string_view data) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
    if (!e) return fail("zip: out of memory");
    archive_entry_set_pathname(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(data.size()));
    archive_entry_set_mtime(e.get(), static_cast<time_t>(std::floor(now_)), 0);
    if (archive_write_header(a_, e.get()) != ARCHIVE_OK) return failure();
    size_t at = 0;
    while (at < data.size()) {
      la_ssize_t n = archive_write_data(a_, data.data() + at, data.size() - at);
      if (n <= 0) return failure();
      at += static_cast<size_t>(n);
    }
    if (archive_write_finish_entry(a_) != ARCHIVE_OK || sinkError_) return failure();
    return {};
  }

  Status close() {
    if (archive_write_close(a_) != ARCHIVE_OK || sinkError_) return failure();
    return {};
  }

 private:
  // After the sink's first error the bytes are dropped rather than refused: a refused write
  // leaves libarchive's compressor of the open entry unreleased, so the entry is finished into
  // nothing and add() reports the error.
  static la_ssize_t write(struct archive*, void* self, const void* buf, size_t n) {
    auto* w = static_cast<ZipWriter*>(self);
    if (w->sinkError_) return static_cast<la_ssize_t>(n);
    if (auto st = w->sink_(std::string_view(static_cast<const char*>(buf), n)); !st) w->sinkError_ = st.error();
    return static_cast<la_ssize_t>(n);
  }

  Status failure() {
    if (sinkError_) return std::unexpected(*sinkError_);
    const char* why = archive_error_string(a_);
    return fail(std::string("zip: ") + (why ? why : "write failed"));
  }

  const ByteSink& sink_;
  double now_;
  struct archive* a_;
  std::optional<Error> sinkError_;
};

// Names of the entries of a folder of one kind (real folders, or regular files ending in
// ".bin"), in byte order; nothing when it cannot be listed. Links are not followed.
std::vector<std::string> listNames(const fs::path& folder, bool folders) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    auto type = it->symlink_status(sec).type();
    if (sec) continue;
    std::string name = it->path().filename().string();
    if (folders ? type == fs::file_type::directory : (type == fs::file_type::regular && name.ends_with(".bin")))
      names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string manifest(double now, bool history, std::size_t targets) {
  ojson m = ojson::object();
  m["app"] = "Zozuv";
  m["created"] = static_cast<std::int64_t>(std::floor(now));
  m["created_jalali"] = jalali(now, true);
  m["history"] = history;
  m["targets"] = targets;
  m["version"] = kArchiveVersion;
  return dumpJson(m, 2);
}

}  // namespace

std::string backupFileName(bool history, double now) {
  return std::string("Zozuv-backup") + (history ? "" : "-devices") + "-" + jalaliStamp(now) + ".zip";
}

Result<int> writeBackup(Monitor& mon, const ByteSink& sink, bool history) {
  Monitor::Snapshot snap = mon.snapshot();
  double now = nowF();

  ConfigFile cf;  // backup and alert settings stay at their zero values
  cf.next_id = snap.nextID;
  cf.targets = std::move(snap.targets);
  cf.cfg = snap.cfg;
  cf.ui = std::move(snap.ui);
  std::string events;
  for (const Event& ev : snap.events) {
    events += encodeEvent(ev);
    events += '\n';
  }
  snap.events.clear();
  snap.events.shrink_to_fit();

  ZipWriter zip(sink, now);
  if (auto st = zip.open(); !st) return std::unexpected(st.error());
  if (auto st = zip.add("manifest.json", manifest(now, history, cf.targets.size())); !st)
    return std::unexpected(st.error());
  if (auto st = zip.add("config.json", encodeConfig(cf)); !st) return std::unexpected(st.error());
  if (auto st = zip.add("events.jsonl", events); !st) return std::unexpected(st.error());
  events.clear();
  events.shrink_to_fit();

  if (history) {
    Store& st = mon.store();
    fs::path samples = fs::path(st.dir()) / "samples";
    for (const std::string& day : listNames(samples, true)) {
      for (const std::string& file : listNames(samples / day, false)) {
        auto bytes = st.readFile((samples / day / file).string());
        if (!bytes) continue;
        if (auto ok = zip.add("samples/" + day + "/" + file, *bytes); !ok) return std::unexpected(ok.error());
      }
    }
  }
  if (auto st = zip.close(); !st) return std::unexpected(st.error());
  return static_cast<int>(cf.targets.size());
}

}  // namespace zozuv
