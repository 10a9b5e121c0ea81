#pragma once
// A data folder of its own for each test, with helpers that craft sample files, the event
// log and config.json the way the program would find them on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/log.h"
#include "monitor/monitor.h"
#include "storage/store.h"
#include "support/temp_dir.h"

namespace zozuv {

// The test's window into the Monitor's private state (declared a friend there).
struct MonitorPeek {
  static tstate& target(Monitor& m, std::int64_t id) { return m.targets_.at(id); }
  static const std::vector<Event>& events(Monitor& m) { return m.events_; }
  static void fillMemory(tstate& t, const std::vector<Sample>& read, double now) { Monitor::fillMemory(t, read, now); }
};

struct DataFolder {
  TempDir dir{"monitor"};

  DataFolder() { setLogFile(path("test.log")); }

  // Starts over with a new, empty folder (and the log inside it).
  void renew() {
    dir = TempDir("monitor");
    setLogFile(path("test.log"));
  }

  std::string path(const std::string& rel) const { return dir / rel; }

  std::string read(const std::string& rel) const { return slurp(path(rel)); }

  std::string log() const { return read("test.log"); }

  // Appends, as the program adds to its files.
  void write(const std::string& rel, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    std::ofstream(path(rel), std::ios::binary | std::ios::app) << bytes;
  }

  // Appends 12-byte records to samples/<day>/<id>.bin, each in the file of its own day.
  void writeSamples(std::int64_t id, const std::vector<Sample>& samples) const {
    std::map<std::string, std::string> byDay;
    for (const Sample& s : samples) {
      byDay[dayOf(s.ts)].append(reinterpret_cast<const char*>(&s), sizeof s);
    }
    for (const auto& [day, bytes] : byDay) write("samples/" + day + "/" + std::to_string(id) + ".bin", bytes);
  }

  void writeConfig(const ConfigFile& cf) const {
    spit(path("config.json"), encodeConfig(cf));
  }

  ConfigFile loadConfig() const {
    auto cf = decodeConfig(read("config.json"));
    return cf ? *cf : ConfigFile{};
  }
};

// A monitor over a data folder of its own; reopen() builds a new one as a restart would.
class MonitorFixture : public ::testing::Test {
 protected:
  DataFolder data;
  std::unique_ptr<Store> store;
  std::unique_ptr<Monitor> mon;

  void SetUp() override { reopen(); }

  void reopen() {
    mon.reset();
    store.reset();
    auto st = Store::open(data.dir.str());
    ASSERT_TRUE(st.has_value()) << st.error().text;
    store = std::move(*st);
    auto m = Monitor::create(*store);
    ASSERT_TRUE(m.has_value()) << m.error().text;
    mon = std::move(*m);
  }

  tstate& live(std::int64_t id) { return MonitorPeek::target(*mon, id); }

  // A configuration of these targets at the default settings, read at the next reopen().
  void targets(std::vector<Target> list) {
    ConfigFile cf;
    cf.next_id = 100;
    cf.targets = std::move(list);
    cf.cfg = kDefaultCfg;
    data.writeConfig(cf);
  }
  void events(const std::vector<Event>& list) {
    for (const Event& e : list) data.write("events.jsonl", encodeEvent(e) + "\n");
  }
};

inline Target target(std::int64_t id, std::string host, bool enabled = true, std::int64_t order = 0) {
  return Target{id, host, host, enabled, order};
}

}  // namespace zozuv
