#pragma once
// A data folder filled with sample files as the probe loop would have written them, for
// benchmarks that measure how the Monitor loads them.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_util.h"
#include "common/clock.h"
#include "storage/store.h"

namespace zozuv {

struct CraftedData {
  std::string dir;

  CraftedData() : dir(bench::tempDir("monitor-bench")) {}
  ~CraftedData() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // `targets` enabled targets, each with samples every `step` seconds from `from` on, `count`
  // of them; the records go to the file of their local day.
  void fill(int targets, double from, double step, long count) const {
    ConfigFile cf;
    cf.next_id = targets + 1;
    for (int id = 1; id <= targets; ++id) {
      cf.targets.push_back({id, "t" + std::to_string(id), "127.0.0." + std::to_string(id % 250 + 1), true, 0});
    }
    std::ofstream(dir + "/config.json", std::ios::binary) << encodeConfig(cf);

    std::string buf;  // one day's records of one target, reused
    for (int id = 1; id <= targets; ++id) {
      std::string day;
      double minute = -1;
      auto flush = [&] {
        if (buf.empty()) return;
        std::filesystem::create_directories(dir + "/samples/" + day);
        std::ofstream(dir + "/samples/" + day + "/" + std::to_string(id) + ".bin", std::ios::binary)
            .write(buf.data(), static_cast<std::streamsize>(buf.size()));
        buf.clear();
      };
      for (long i = 0; i < count; ++i) {
        Sample s{from + static_cast<double>(i) * step, (i % 97 == 0) ? NAN : static_cast<float>(1 + i % 13 * 0.37)};
        // Local midnight always falls on a whole minute, so the day is looked up once a minute.
        if (std::floor(s.ts / 60) != minute) {
          minute = std::floor(s.ts / 60);
          std::string d = dayOf(s.ts);
          if (d != day) {
            flush();
            day = d;
          }
        }
        buf.append(reinterpret_cast<const char*>(&s), sizeof s);
      }
      flush();
    }
  }
};

}  // namespace zozuv
