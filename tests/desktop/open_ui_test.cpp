#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/desktop.h"
#include "desktop_env.h"

namespace zozuv {
namespace {

using OpenUITest = DesktopEnv;
using testing::ElementsAre;

const std::string kPage = "http://127.0.0.1:8765/";

TEST_F(OpenUITest, EachBrowserOpensThePageAsAnAppWindow) {
  for (const char* browser : {"chromium", "google-chrome", "microsoft-edge"}) {
    std::filesystem::remove_all(bin);
    std::filesystem::create_directory(bin);
    fakeProgram(browser);
    fakeProgram("xdg-open");
    openUI(kPage);
    EXPECT_THAT(argsOf(browser), ElementsAre("--app=" + kPage, "--window-size=1280,860",
                                             "--class=Zozuv"))
        << browser;
    EXPECT_FALSE(ran("xdg-open")) << browser;
  }
}

TEST_F(OpenUITest, ChromiumIsPreferred) {
  fakeProgram("microsoft-edge");
  fakeProgram("google-chrome");
  fakeProgram("chromium");
  openUI(kPage);
  EXPECT_TRUE(!argsOf("chromium").empty());
  EXPECT_FALSE(ran("google-chrome"));
  EXPECT_FALSE(ran("microsoft-edge"));
}

TEST_F(OpenUITest, WithoutABrowserTheDefaultHandlerOpensThePage) {
  // A browser file that cannot be run does not count.
  std::ofstream(bin / "chromium") << "#!/bin/sh\n";
  fakeProgram("xdg-open");
  openUI(kPage);
  EXPECT_THAT(argsOf("xdg-open"), ElementsAre(kPage));
}

TEST_F(OpenUITest, NothingToOpenWithIsSilent) {
  testing::internal::CaptureStderr();
  openUI(kPage);
  watchWindowIcons();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace zozuv
