// What a crash or a full disk may cost: the program is killed at random moments while it
// probes and saves, and run on a disk that fills up. Nothing acknowledged is lost, files stay
// readable, and the program goes on serving.
#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/clock.h"
#include "common/json.h"
#include "storage/store.h"
#include "support/free_port.h"
#include "support/paths.h"
#include "support/temp_dir.h"
#include "zozuv_process.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;

// A data folder's files as the next start will find them.
struct DiskState {
  ConfigFile cfg;
  std::size_t sampleRecords = 0;
  std::size_t events = 0;
};

// Reads the data folder the way a careful reader would and reports every damage it finds:
// config.json must decode, every sample record must be plausible, every event line must
// decode (a last line cut short by a kill is allowed only when it is the file's last bytes).
// Without a kill (`killed` false) nothing may be cut short: sample files hold whole records in
// time order and the event log ends with a whole line.
DiskState checkDisk(const fs::path& data, double from, double to, bool killed = true) {
  DiskState st;
  auto text = slurp(data / "config.json");
  auto cf = decodeConfig(text);
  EXPECT_TRUE(cf.has_value()) << "config.json does not decode: " << text.substr(0, 200);
  if (cf) st.cfg = *cf;

  if (fs::exists(data / "samples")) {
    for (const auto& f : fs::recursive_directory_iterator(data / "samples")) {
      if (!f.is_regular_file()) continue;
      std::string bytes = slurp(f.path());
      if (!killed) EXPECT_EQ(bytes.size() % sizeof(Sample), 0u) << f.path() << " ends inside a record";
      double prev = -INFINITY;
      for (std::size_t at = 0; at + sizeof(Sample) <= bytes.size(); at += sizeof(Sample)) {
        Sample s;
        std::memcpy(&s, bytes.data() + at, sizeof s);
        EXPECT_TRUE(s.ts >= from && s.ts <= to) << f.path() << " record " << at / sizeof s << " ts " << s.ts;
        if (!killed) EXPECT_GT(s.ts, prev) << f.path() << " record " << at / sizeof s << " out of order";
        prev = s.ts;
        EXPECT_TRUE(std::isnan(s.rtt) || (s.rtt >= 0 && s.rtt < 60000))
            << f.path() << " record " << at / sizeof s << " rtt " << s.rtt;
        st.sampleRecords++;
      }
    }
  }

  std::string log = fs::exists(data / "events.jsonl") ? slurp(data / "events.jsonl") : "";
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    bool last = end == std::string::npos;
    std::string line = log.substr(start, last ? std::string::npos : end - start);
    if (!last || !line.empty()) {
      auto ev = decodeEvent(line);
      // Only the file's unfinished last line may be cut short by a kill.
      if (!last || !killed) EXPECT_TRUE(ev.has_value()) << "events.jsonl line: " << line;
      if (ev) st.events++;
    }
    if (last) break;
    start = end + 1;
  }
  return st;
}

// A tmpfs of `size` mounted on `dir` while this lives, so that a test can fill a disk without
// touching the machine's own. Lazily unmounted at the end: a process still holding a file
// there cannot keep it mounted. Needs root.
class SmallDisk {
 public:
  SmallDisk(const fs::path& dir, const std::string& size) : dir_(dir) {
    fs::create_directories(dir);
    std::string opts = "size=" + size + ",mode=0755";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()) != 0) {
      error_ = std::string("mount tmpfs: ") + std::strerror(errno) + " (is this root?)";
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::string& error() const { return error_; }
  std::uint64_t freeBytes() const {
    struct statvfs st {};
    if (::statvfs(dir_.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string error_;
};

// A file that takes the space of a disk: grown in steps, topped up to the last byte the disk
// gives, and removed to give all of it back.
class Filler {
 public:
  explicit Filler(fs::path path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  ~Filler() { remove(); }
  Filler(const Filler&) = delete;
  Filler& operator=(const Filler&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Writes up to `bytes`; false once the disk took less than asked (it is full).
  bool grow(std::size_t bytes) {
    static const std::string page(4096, 'f');
    while (bytes > 0) {
      std::size_t n = std::min(bytes, page.size());
      ssize_t w = ::write(fd_, page.data(), n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      bytes -= static_cast<std::size_t>(w);
    }
    return true;
  }
  // Takes every byte that is left, also a page the program gave back since.
  void top() {
    while (grow(1 << 20)) {
    }
  }
  void remove() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    std::error_code ec;
    fs::remove(path_, ec);
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

class CrashSafety : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZOZUV_VENDOR_URL", "", 1);
    port = freePort();
  }

  // Targets that answer (loopback) and one that never can (0.0.0.1 is refused by the
  // kernel before anything is sent), probed every second, down after one loss.
  void seed(const fs::path& data) {
    fs::create_directories(data);
    ConfigFile cf;
    cf.next_id = 4;
    cf.targets = {{1, "loop", "127.0.0.1", true, 1}, {2, "loop2", "127.0.0.2", true, 2},
                  {3, "never", "0.0.0.1", true, 3}};
    cf.cfg = {1, 300, 1, 30};
    std::ofstream(data / "config.json") << encodeConfig(cf);
  }

  std::unique_ptr<ZozuvProcess> start(const fs::path& data, const std::string& name) {
    fs::create_directories(tmp.path() / name);
    auto p = std::make_unique<ZozuvProcess>(
        ZOZUV_BIN, std::vector<std::string>{"-data", data.string(), "-port", std::to_string(port), "-no-browser"},
        tmp.path() / name);
    EXPECT_TRUE(waitUntil([&] { return client().Get("/api/info") != nullptr; })) << p->err();
    return p;
  }

  httplib::Client client() const {
    httplib::Client cli("127.0.0.1", port);
    cli.set_connection_timeout(5);
    cli.set_read_timeout(10);
    return cli;
  }
  httplib::Result post(const std::string& path, const std::string& body) const {
    httplib::Headers h{{"Origin", "http://127.0.0.1:" + std::to_string(port)}};
    return client().Post(path.c_str(), h, body, "application/json");
  }

  // The dashboard; null when it cannot be had.
  json status() const {
    auto r = client().Get("/api/status");
    if (!r || r->status != 200) return nullptr;
    return json::parse(r->body, nullptr, false);
  }

  TempDir tmp{"crash"};
  int port = 0;
};

TEST_F(CrashSafety, KilledAtRandomMomentsLosesNothingAcknowledged) {
  fs::path data = tmp.path() / "data";
  seed(data);
  std::mt19937 rng(20261215);
  std::set<std::string> acknowledged;  // target names whose add was answered 200
  double began = std::floor(static_cast<double>(time(nullptr))) - 1;

  for (int round = 0; round < 30; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A fresh port each round: a port left free by the kill may be taken by another test.
    port = freePort();
    auto p = start(data, "out-" + std::to_string(round));
    std::atomic<bool> stop{false}, killed{false};
    std::mutex mu;
    int ackedThreshold = 0;
    std::set<int> triedSinceAck;  // thresholds sent after the last acknowledged one
    std::thread poster([&] {
      for (int k = 0; !stop; k++) {
        std::string name = "r" + std::to_string(round) + "-" + std::to_string(k);
        // A host no earlier round used: a known host is answered 200 and "added": 0.
        std::string host = fmt::format("127.{}.{}.{}", round + 1, k / 250, k % 250 + 1);
        auto r = post("/api/targets/add",
                      R"({"items":[{"name":")" + name + R"(","host":")" + host + R"("}]})");
        if (r && r->status == 200 && json::parse(r->body, nullptr, false).value("added", 0) == 1) {
          std::lock_guard lock(mu);
          acknowledged.insert(name);
        }
        // Requests sent after the kill cannot reach the disk; only those before it count.
        if (killed) continue;
        int threshold = k % 5 + 1;
        {
          std::lock_guard lock(mu);
          triedSinceAck.insert(threshold);
        }
        auto s = post("/api/settings", R"({"fail_threshold":)" + std::to_string(threshold) + "}");
        if (s && s->status == 200) {
          std::lock_guard lock(mu);
          ackedThreshold = threshold;
          triedSinceAck.clear();
        }
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(200, 2500)(rng)));
    killed = true;
    p->signal(SIGKILL);
    p->waitExit();
    stop = true;
    poster.join();

    DiskState st = checkDisk(data, began, static_cast<double>(time(nullptr)) + 1);
    std::set<std::string> names;
    for (const auto& t : st.cfg.targets) names.insert(t.name);
    for (const auto& n : acknowledged) EXPECT_TRUE(names.count(n)) << n << " was acknowledged and is gone";
    if (ackedThreshold != 0) {
      int onDisk = static_cast<int>(st.cfg.cfg.fail_threshold);
      EXPECT_TRUE(onDisk == ackedThreshold || triedSinceAck.count(onDisk))
          << "threshold " << onDisk << ", acknowledged " << ackedThreshold;
    }
    // Keep the target list small enough that rounds stay quick.
    if (st.cfg.targets.size() > 60) {
      port = freePort();
      auto q = start(data, "trim-" + std::to_string(round));
      for (const auto& t : st.cfg.targets)
        if (t.id > 3) post("/api/targets/delete", R"({"id":)" + std::to_string(t.id) + "}");
      for (const auto& n : std::set<std::string>(acknowledged)) acknowledged.erase(n);
      q->signal(SIGTERM);
      q->signal(SIGKILL);
      q->waitExit();
    }
  }
  // The last start after all the kills reads everything and serves it.
  port = freePort();
  auto p = start(data, "out-final");
  auto events = client().Get("/api/events?limit=1000");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 200);
  DiskState st = checkDisk(data, began, static_cast<double>(time(nullptr)) + 1);
  EXPECT_GT(st.sampleRecords, 0u);
  EXPECT_GT(st.events, 0u);
}

// The data folder on a small disk of its own that fills up while targets are probed and
// changes saved: the program goes on serving and says that its changes are not saved, what
// was on disk stays whole and as last saved, and once space is back the next save clears the
// warning, samples are recorded again and a restart finds every change and every event.
TEST_F(CrashSafety, AFullDiskKeepsServingDamagesNothingAndRecoversWhenSpaceReturns) {
  constexpr std::size_t kPage = 4096;  // tmpfs hands out space a page at a time
  fs::path data = tmp.path() / "data";
  SmallDisk disk(data, "3m");
  ASSERT_EQ(disk.error(), "");
  double began = std::floor(static_cast<double>(time(nullptr))) - 400;

  // Target 1 answers; target 2 is switched off until the disk is full. Its sample file of
  // today and the event log end a few bytes before the end of a page, so that the first record
  // and the first event line written on the full disk are stored only in part.
  ConfigFile cf;
  cf.next_id = 3;
  cf.targets = {{1, "loop", "127.0.0.1", true, 1}, {2, "loop2", "127.0.0.2", false, 2}};
  cf.cfg = {1, 300, 1, 30};
  spit(data / "config.json", encodeConfig(cf));
  std::string records;
  for (int i = 0; i < static_cast<int>(kPage / sizeof(Sample)); i++) {
    Sample s{began + i, 1.5f};
    records.append(reinterpret_cast<const char*>(&s), sizeof s);
  }
  ASSERT_EQ(kPage - records.size(), 4u);
  spit(data / "samples" / dayOf(nowF()) / "2.bin", records);
  std::string log;
  for (std::int64_t id = 1; log.size() < kPage - 300; id++)
    log += encodeEvent(Event{id, 1, "loop", "127.0.0.1", began + static_cast<double>(id), id % 2 ? "down" : "up", 0}) + "\n";
  Event last{100, 1, "", "127.0.0.1", began + 100, "down", 0};
  last.name = std::string(kPage - 10 - log.size() - encodeEvent(last).size() - 1, 'x');
  log += encodeEvent(last) + "\n";
  ASSERT_EQ(log.size(), kPage - 10);
  spit(data / "events.jsonl", log);

  auto p = start(data, "out-full");

  // What memory holds after every acknowledged change, and what the last change whose save
  // succeeded left on disk.
  struct State {
    std::set<std::string> names{"loop", "loop2"};
    std::int64_t timeout = 300;
  } now, saved;
  int changes = 0;
  enum class Change { addAnswering, addSilent, timeout, enable2 };
  // One change through its route; the dashboard's save error after it.
  auto change = [&](Change what) -> json {
    int k = ++changes;
    httplib::Result r{nullptr, httplib::Error::Unknown};
    if (what == Change::addAnswering || what == Change::addSilent) {
      // A host in 0.0.0.0/8 is refused before anything is sent: it goes down at its first probe.
      std::string name = "t" + std::to_string(k);
      std::string host = fmt::format("{}.{}.{}", what == Change::addSilent ? "0.0" : "127.9", k / 250, k % 250 + 1);
      r = post("/api/targets/add", R"({"items":[{"name":")" + name + R"(","host":")" + host + R"("}]})");
      EXPECT_TRUE(r && json::parse(r->body, nullptr, false).value("added", 0) == 1) << name;
      now.names.insert(name);
    } else if (what == Change::timeout) {
      now.timeout = 300 + k;
      r = post("/api/settings", R"({"timeout_ms":)" + std::to_string(now.timeout) + "}");
    } else {
      r = post("/api/targets/update", R"({"id":2,"enabled":true})");
    }
    EXPECT_TRUE(r && r->status == 200) << "change " << k << ": " << (r ? r->body : "no reply");
    json st = status();
    EXPECT_TRUE(st.is_object()) << "the dashboard does not answer";
    json err = st.is_object() ? st["save_error"] : json("no dashboard");
    if (err.is_null()) saved = now;
    return err;
  };
  auto onDisk = [&]() {
    auto cf = decodeConfig(slurp(data / "config.json"));
    EXPECT_TRUE(cf.has_value());
    State st;
    st.names.clear();
    if (!cf) return st;
    for (const auto& t : cf->targets) st.names.insert(t.name);
    st.timeout = cf->cfg.timeout_ms;
    return st;
  };
  auto serving = [&]() {
    for (const char* path : {"/api/info", "/api/history?id=1&range=600", "/api/wall?range=600",
                             "/api/events?limit=100", "/api/report", "/api/backup"}) {
      auto r = client().Get(path);
      EXPECT_TRUE(r && r->status == 200) << path << " while the disk is full";
    }
  };
  auto events = [&]() {
    auto r = client().Get("/api/events?limit=1000");
    EXPECT_TRUE(r && r->status == 200);
    json list = r ? json::parse(r->body, nullptr, false)["events"] : json::array();
    // One text per event: id, target, kind and time.
    std::set<std::string> keys;
    for (const auto& ev : list)
      keys.insert(fmt::format("{}|{}|{}|{}", ev["id"].dump(), ev["target_id"].dump(), ev["kind"].dump(), ev["ts"].dump()));
    return keys;
  };

  const std::size_t seeded = events().size();
  for (int i = 0; i < 3; i++) EXPECT_EQ(change(Change::addAnswering), nullptr) << "a save failed on a roomy disk";

  // The disk fills in steps, large ones first and single pages at the end, with a change and a
  // probe cycle or so between steps, so that saves and sample records meet the end of the
  // space at many points of their writes.
  Filler filler(data / "filler");
  ASSERT_TRUE(filler.ok());
  for (;;) {
    std::uint64_t left = disk.freeBytes();
    std::size_t step = left > (1u << 20) ? 512u << 10 : left > (64u << 10) ? 32u << 10 : kPage;
    bool more = filler.grow(step);
    change(changes % 2 ? Change::addAnswering : Change::timeout);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (!more) break;
  }

  // Full: every change is still acknowledged, and the dashboard says it was not saved. Target
  // 2 and the silent targets now write samples and outages onto the full disk.
  const Change onFull[] = {Change::enable2, Change::addSilent, Change::timeout, Change::addSilent,
                           Change::addAnswering, Change::addSilent, Change::timeout, Change::addSilent};
  for (Change what : onFull) {
    SCOPED_TRACE("change on the full disk " + std::to_string(changes + 1));
    filler.top();
    json err = change(what);
    ASSERT_TRUE(err.is_string()) << err;
    EXPECT_NE(err.get<std::string>(), "");
    serving();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // Every silent target of the full disk has gone down (an outage the event log could not take).
  EXPECT_TRUE(waitUntil([&] { return events().size() == seeded + 4; })) << "the outages of the full disk were not recorded";
  EXPECT_FALSE(p->exitCode().has_value()) << p->err();

  // Nothing on disk was damaged, and config.json is the last state whose save succeeded.
  checkDisk(data, began, static_cast<double>(time(nullptr)) + 1, false);
  State full = onDisk();
  EXPECT_EQ(full.names, saved.names);
  EXPECT_EQ(full.timeout, saved.timeout);

  // Space returns: the next save clears the warning and writes everything held in memory.
  const std::size_t onFullDisk = events().size();
  filler.remove();
  EXPECT_EQ(change(Change::addSilent), nullptr);
  State back = onDisk();
  EXPECT_EQ(back.names, now.names);
  EXPECT_EQ(back.timeout, now.timeout);

  // Samples are recorded again, on record boundaries, also into the file whose last record
  // the full disk cut short.
  for (const char* file : {"1.bin", "2.bin"}) {
    fs::path today = data / "samples" / dayOf(nowF()) / file;
    std::uintmax_t size = fs::exists(today) ? fs::file_size(today) : 0;
    EXPECT_TRUE(waitUntil([&] { return fs::exists(today) && fs::file_size(today) >= size + 2 * sizeof(Sample); }))
        << "no new samples in " << file << " once space returned";
  }
  // The outage of the target added after the space returned is recorded too.
  EXPECT_TRUE(waitUntil([&] { return events().size() > onFullDisk; }));

  // A restart loads every target, change and event the program held before it ended.
  std::set<std::string> held = events();
  EXPECT_TRUE(post("/api/quit", "{}"));
  EXPECT_EQ(p->waitExit(), 0) << p->err();
  checkDisk(data, began, static_cast<double>(time(nullptr)) + 1, false);

  port = freePort();
  auto again = start(data, "out-after");
  json loaded = status();
  ASSERT_TRUE(loaded.is_object());
  std::set<std::string> names;
  for (const auto& t : loaded["targets"]) names.insert(t["name"].get<std::string>());
  EXPECT_EQ(names, now.names);
  EXPECT_EQ(loaded["cfg"]["timeout_ms"], now.timeout);
  EXPECT_EQ(loaded["save_error"], nullptr);
  std::set<std::string> reloaded = events();
  for (const auto& ev : held) EXPECT_TRUE(reloaded.count(ev)) << "lost by the restart: " << ev;
}

}  // namespace
}  // namespace zozuv
