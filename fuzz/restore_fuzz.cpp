// Any file uploaded as a backup archive: restored, with replace and settings, into a monitor
// of two targets with a page layout and an outage. Nothing may crash or read out of bounds; a
// refusal is one of restore's own messages; after a restore every target's host is one that
// cleanHost accepts, the settings are within their limits, and config.json and the event log
// read back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "backup/restore.h"
#include "common/log.h"
#include "monitor/monitor.h"
#include "storage/store.h"
#include "fuzz_site.h"

namespace {

// Every restore saves config.json a few times, each save flushed to disk: the data folders
// live on a memory file system where there is one, so that the flushes cost nothing.
const std::string& restoreRoot() {
  static const std::string& dir = *new std::string([] {
    char tmpl[] = "/dev/shm/zozuv-fuzz-restore-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    return made ? std::string(made) : zozuv::fuzz::scratchDir() + "/restore";
  }());
  static const bool cleanup = (std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(restoreRoot(), ec);
  }), true);
  (void)cleanup;
  return dir;
}

bool restoresOwnMessage(const std::string& text) {
  static const std::set<std::string> known{"این فایل، پشتیبان Zozuv نیست",
                                           "این فایل، پشتیبان Zozuv نیست (config.json ندارد)",
                                           "فایل پشتیبان خراب است"};
  return known.contains(text) || text.starts_with("نوشتن ");  // a sample file that could not be written
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool once = (zozuv::fuzz::quietLog(), true);
  (void)once;
  namespace fs = std::filesystem;
  const std::string& root = restoreRoot();
  std::error_code ec;
  fs::remove_all(root, ec);
  auto store = zozuv::Store::open(root + "/data");
  if (!store) std::abort();
  zozuv::ConfigFile cf;
  cf.next_id = 3;
  cf.targets = {{1, "روتر", "127.0.0.1", true, 1}, {2, "nas", "nas.lan", false, 2}};
  cf.ui = R"({"layout":{"1":{"x":1},"2":{"x":2}},"ranges":{"1":3600}})";
  if (!(*store)->SaveConfig(cf)) std::abort();
  if (!(*store)->AppendEvent({1, 1, "روتر", "127.0.0.1", 1734000000.25, "down", 0})) std::abort();
  auto mon = zozuv::Monitor::create(**store);
  if (!mon) std::abort();

  const std::string upload = root + "/upload.zip";
  zozuv::fuzz::writeFile(upload, data, size);
  auto r = zozuv::Restore(**mon, upload, {.Replace = true, .Settings = true});
  if (!r) {
    if (!restoresOwnMessage(r.error().text)) std::abort();
    return 0;
  }
  for (const auto& t : (*mon)->snapshot().targets) {
    auto clean = zozuv::cleanHost(t.host);
    if (!clean || *clean != t.host || t.id < 1) std::abort();
  }
  zozuv::Cfg c = (*mon)->Cfg();
  if (c.interval < 1 || c.interval > 300 || c.timeout_ms < 200 || c.timeout_ms > 5000 || c.fail_threshold < 1 ||
      c.fail_threshold > 20 || c.retention_days < 1 || c.retention_days > 3650)
    std::abort();
  auto loaded = (*store)->LoadConfig();
  if (!loaded || loaded->targets.size() != (*mon)->snapshot().targets.size()) std::abort();
  if ((*store)->LoadEvents().size() != (*mon)->Events(1 << 30, 0).size()) std::abort();
  return 0;
}
