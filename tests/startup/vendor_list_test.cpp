// The vendor-list loader as the program starts it: the real binary with a data folder of the
// test's own, its ZOZUV_VENDOR_URL naming an HTTP server of the test's own on loopback or empty.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "startup/zozuv_process.h"
#include "support/http_server.h"
#include "support/paths.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;

std::string manufList(int n, const std::string& tag) {
  std::string out;
  for (int i = 0; i < n; ++i) out += fmt::format("E0:{:02X}:{:02X}\t{}\t{} {}\n", i >> 8, i & 0xFF, tag, tag, i);
  return out;
}

class VendorListAtStart : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(data); }

  std::unique_ptr<ZozuvProcess> start(const std::string& vendorUrl) {
    std::vector<std::string> args{"-data", data.string(), "-port", std::to_string(freeLoopbackPort()), "-no-browser"};
    return std::make_unique<ZozuvProcess>(ZOZUV_BIN, args, tmp.path(), vendorUrl);
  }
  std::string log() const { return slurp(data / "zozuv.log"); }

  TempDir tmp{"vendor-start"};
  fs::path data = tmp.path() / "data";
  std::atomic<int> hits{0};
  TestHttpServer server{[this](httplib::Server& srv) {
    srv.Get("/mirror/oui.txt", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content(manufList(1000, "mirror"), "application/octet-stream");
    });
  }};
};

// A cached list 91 days old is refreshed from the mirror that ZOZUV_VENDOR_URL names (the system's
// list is older than the cached one, so it does not stand in).
TEST_F(VendorListAtStart, AnOldListIsRefreshedFromTheMirror) {
  spit(data / "oui.txt", manufList(1000, "old"));
  fs::last_write_time(data / "oui.txt", fs::file_time_type::clock::now() - std::chrono::hours(24 * 91));
  auto p = start(server.base() + "/mirror/");
  std::string want = "oui: 1000 vendors from " + server.base() + "/mirror/oui.txt\n";
  ASSERT_TRUE(waitUntil([&] { return log().find(want) != std::string::npos; })) << log() << p->err();
  EXPECT_EQ(hits, 1);
  EXPECT_TRUE(slurp(data / "oui.txt") == manufList(1000, "mirror"));
}

// With ZOZUV_VENDOR_URL empty nothing is downloaded; without a cached list the system's IEEE list
// (Debian's ieee-data) is loaded, and not copied into the data folder.
TEST_F(VendorListAtStart, WithoutADownloadTheSystemListIsUsed) {
  auto p = start("");
  std::string want = " vendors from /usr/share/ieee-data/oui.txt\n";
  ASSERT_TRUE(waitUntil([&] { return log().find(want) != std::string::npos; })) << log() << p->err();
  EXPECT_EQ(log().find("oui download:"), std::string::npos) << log();
  EXPECT_FALSE(fs::exists(data / "oui.txt"));
  EXPECT_EQ(hits, 0);
}

}  // namespace
}  // namespace zozuv
