#include <gtest/gtest.h>

#include "startup/address.h"

namespace zozuv {
namespace {

TEST(PageAddress, FollowsTheListenAddress) {
  struct Case {
    std::string host;
    std::string localIP;
    std::string want;
  };
  const Case cases[] = {
      {"127.0.0.1", "192.168.1.5", "http://127.0.0.1:8765/"},
      {"localhost", "192.168.1.5", "http://127.0.0.1:8765/"},
      // A server on ::1 alone cannot be reached at 127.0.0.1.
      {"::1", "192.168.1.5", "http://[::1]:8765/"},
      {"0.0.0.0", "192.168.1.5", "http://192.168.1.5:8765/"},
      {"0.0.0.0", "", "http://0.0.0.0:8765/"},
      {"fe80::1", "", "http://[fe80::1]:8765/"},
      // Local-only is an exact comparison.
      {"LOCALHOST", "10.1.2.3", "http://10.1.2.3:8765/"},
      {"127.0.0.2", "", "http://127.0.0.2:8765/"},
  };
  for (const auto& c : cases) EXPECT_EQ(pageAddress(c.host, 8765, c.localIP), c.want) << c.host;
}

TEST(PageAddress, LocalOnlyHosts) {
  for (const char* h : {"127.0.0.1", "localhost", "::1"}) EXPECT_TRUE(isLocalOnly(h)) << h;
  for (const char* h : {"", "0.0.0.0", "Localhost", "127.0.0.2", "::", "[::1]", " 127.0.0.1"})
    EXPECT_FALSE(isLocalOnly(h)) << h;
}

TEST(PageAddress, ProbeBaseAlwaysAsksLoopback) {
  EXPECT_EQ(probeBase(9001), "http://127.0.0.1:9001/");
}

}  // namespace
}  // namespace zozuv
