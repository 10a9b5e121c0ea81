// A sample file of any length and content (a torn write, a disk error, a hand-made file):
// loading it at start-up and every read route over it must neither crash nor fail with an
// internal error.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/clock.h"
#include "fuzz_site.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool once = (zozuv::fuzz::quietLog(), true);
  (void)once;
  std::string day = zozuv::dayOf(zozuv::nowF());
  std::string folder = zozuv::fuzz::scratchDir() + "/site/samples/" + day;
  std::error_code ec;
  std::filesystem::remove_all(zozuv::fuzz::scratchDir() + "/site/samples", ec);
  std::filesystem::create_directories(folder, ec);
  zozuv::fuzz::writeFile(folder + "/1.bin", data, size);

  zozuv::fuzz::Site site;  // loads the file into memory as a start would
  for (const char* target : {"/api/status", "/api/history?id=1&range=87300", "/api/wall?ids=1,2&range=600",
                             "/api/report?ids=1,2&from=0&to=1e12", "/api/export.csv?id=1"}) {
    if (site.serve("GET", target).status >= 500) std::abort();
  }
  site.mon->Stop();
  return 0;
}
