// The query string of each read route: the first byte picks the route, the rest is the query.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_site.h"

namespace {
const char* const kRoutes[] = {"/api/status", "/api/history", "/api/wall",  "/api/events",
                               "/api/report", "/api/export.csv", "/api/info", "/api/ui", "/"};
constexpr std::size_t kRouteCount = sizeof kRoutes / sizeof kRoutes[0];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::unique_ptr<zozuv::fuzz::Site> site;
  if (size == 0) return 0;
  if (!site) {
    zozuv::fuzz::quietLog();
    site = std::make_unique<zozuv::fuzz::Site>();
  }
  std::string target = std::string(kRoutes[data[0] % kRouteCount]) + "?" +
                       std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (site->serve("GET", target).status >= 500) std::abort();
  return 0;
}
