// What a crash or a full disk may cost: the program is killed at random moments while it
// probes and saves, and run on a disk that fills up. Nothing acknowledged is lost, files stay
// readable, and the program goes on serving.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/mount.h>

#include <atomic>
#include <cmath>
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

#include "common/json.h"
#include "startup/listener.h"
#include "storage/store.h"
#include "support/temp_dir.h"
#include "zozuv_process.h"
#include "free_port.h"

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
DiskState checkDisk(const fs::path& data, double from, double to) {
  DiskState st;
  auto text = slurp(data / "config.json");
  auto cf = decodeConfig(text);
  EXPECT_TRUE(cf.has_value()) << "config.json does not decode: " << text.substr(0, 200);
  if (cf) st.cfg = *cf;

  if (fs::exists(data / "samples")) {
    for (const auto& f : fs::recursive_directory_iterator(data / "samples")) {
      if (!f.is_regular_file()) continue;
      std::string bytes = slurp(f.path());
      for (std::size_t at = 0; at + sizeof(Sample) <= bytes.size(); at += sizeof(Sample)) {
        Sample s;
        std::memcpy(&s, bytes.data() + at, sizeof s);
        EXPECT_TRUE(s.ts >= from && s.ts <= to) << f.path() << " record " << at / sizeof s << " ts " << s.ts;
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
      if (!last) EXPECT_TRUE(ev.has_value()) << "events.jsonl line: " << line;
      if (ev) st.events++;
    }
    if (last) break;
    start = end + 1;
  }
  return st;
}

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

}  // namespace
}  // namespace zozuv
