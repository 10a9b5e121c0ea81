// A POST body for each action route: the first byte picks the route, the rest is the body.
// Whatever arrives, the reply is a success or an error the route chose, never a crash or an
// internal fault.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_site.h"

namespace {
const char* const kRoutes[] = {"/api/targets/add", "/api/targets/update", "/api/targets/delete",
                               "/api/targets/reorder", "/api/settings", "/api/ui"};
constexpr std::size_t kRouteCount = sizeof kRoutes / sizeof kRoutes[0];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::unique_ptr<zozuv::fuzz::Site> site;
  static int served = 0;
  if (size == 0) return 0;
  // A fresh site now and then, so targets added by earlier inputs do not pile up.
  if (!site || ++served % 1000 == 0) {
    zozuv::fuzz::quietLog();
    site.reset();
    site = std::make_unique<zozuv::fuzz::Site>();
  }
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto res = site->serve("POST", kRoutes[data[0] % kRouteCount], std::move(body));
  if (res.status >= 500) std::abort();
  return 0;
}
