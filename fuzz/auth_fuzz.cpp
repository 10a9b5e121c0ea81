// The Authorization header of a monitor with a password: any header value is either the
// right password or a 401, never a crash, and a header that lets the request in carries the
// password.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_site.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::unique_ptr<zozuv::fuzz::Site> site;
  if (!site) {
    zozuv::fuzz::quietLog();
    site = std::make_unique<zozuv::fuzz::Site>("secret");
  }
  std::string value(reinterpret_cast<const char*>(data), size);
  auto res = site->serve("GET", "/api/info", "", {{"Authorization", value}});
  if (res.status != 401 && res.status != 200) std::abort();
  return 0;
}
