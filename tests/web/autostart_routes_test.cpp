// The autostart switch over HTTP: the entry written and removed under a configuration folder
// of the test's own, the "autostart" member of "/api/info", and the refusal when the server
// is reachable from other machines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "web/web_server.h"

namespace zozuv::testing {
namespace {

namespace fs = std::filesystem;

class AutostartRoutes : public WebFixture {
 protected:
  void SetUp() override {
    WebFixture::SetUp();
    const char* old = std::getenv("XDG_CONFIG_HOME");
    saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  }
  void TearDown() override {
    WebFixture::TearDown();
    if (saved) ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }

  json info() { return bodyJson(client().Get("/api/info")); }
  fs::path entry() const { return dir.path() / "config/autostart/zozuv.desktop"; }

  std::optional<std::string> saved;
};

TEST_F(AutostartRoutes, SwitchOnAndOffAgain) {
  start();
  EXPECT_EQ(info()["autostart"], false);

  auto r = postJSON("/api/autostart", R"({"on":true})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"ok":true})");
  ASSERT_TRUE(fs::exists(entry()));
  std::string text = slurp(entry());
  std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_NE(text.find("\nExec=\"" + self + "\" --no-browser\n"), std::string::npos) << text;
  EXPECT_EQ(info()["autostart"], true);

  // toBool: "0" and "false" mean off; switching off twice succeeds.
  for (const char* body : {R"({"on":"0"})", R"({"on":"false"})", R"({})"}) {
    SCOPED_TRACE(body);
    r = postJSON("/api/autostart", body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(info()["autostart"], false);
  }
  r = postJSON("/api/autostart", R"({"on":"no"})");  // any other text is true
  EXPECT_TRUE(fs::exists(entry()));
}

TEST_F(AutostartRoutes, FailureAndUnknownState) {
  start();
  // A folder where the entry should be: it can be neither read nor removed.
  fs::create_directories(entry() / "inside");
  EXPECT_TRUE(info()["autostart"].is_null()) << "an entry that cannot be read is no known state";
  auto r = postJSON("/api/autostart", R"({"on":false})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  std::string err = bodyJson(r)["error"];
  EXPECT_TRUE(err.starts_with("تغییر اجرای خودکار ممکن نشد: ")) << err;
}

TEST_F(AutostartRoutes, OnlyOnThisComputer) {
  start({.password = "pw", .localOnly = false});
  httplib::Client cli("127.0.0.1", port);
  cli.set_basic_auth("", "pw");
  auto r = cli.Post("/api/autostart", R"({"on":true})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(bodyJson(r)["error"], "این تنظیم فقط روی همان کامپیوتر ممکن است");
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_TRUE(bodyJson(cli.Get("/api/info"))["autostart"].is_null());
}

}  // namespace
}  // namespace zozuv::testing
