#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/desktop.h"
#include "desktop_env.h"

namespace zozuv {
namespace {

using MessageBoxTest = DesktopEnv;
using testing::ElementsAre;

const std::string kText = "پورت 8765 آزاد نیست.\n\nC:\\path <b>&amp;";

TEST_F(MessageBoxTest, WithoutADisplayTheTextGoesToStandardErrorOnly) {
  fakeProgram("zenity");
  testing::internal::CaptureStderr();
  showBox(kText, BoxIcon::error);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kText + "\n");
  EXPECT_FALSE(ran("zenity"));
}

TEST_F(MessageBoxTest, MessageBoxAlsoLogsTheText) {
  testing::internal::CaptureStderr();
  messageBox("notice: one", BoxIcon::info);
  std::string err = testing::internal::GetCapturedStderr();
  // The log writes to standard error until a log file is set: one dated line, then the text.
  EXPECT_NE(err.find(" notice: one\nnotice: one\n"), std::string::npos) << err;
}

TEST_F(MessageBoxTest, WithADisplayZenityShowsTheTextUnchangedAndIsWaitedFor) {
  struct Case {
    const char* display;
    const char* wayland;
    BoxIcon icon;
    const char* kind;
  };
  const Case cases[] = {
      {":0", nullptr, BoxIcon::error, "--error"},
      {nullptr, "wayland-0", BoxIcon::info, "--info"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(bin / "zenity.args");
    std::filesystem::remove(bin / "zenity.done");
    if (c.display) ::setenv("DISPLAY", c.display, 1);
    else ::unsetenv("DISPLAY");
    if (c.wayland) ::setenv("WAYLAND_DISPLAY", c.wayland, 1);
    else ::unsetenv("WAYLAND_DISPLAY");
    // The box stays until the user closes it; the fake takes a moment to "close".
    fakeProgram("zenity", "/bin/sleep 0.3");
    testing::internal::CaptureStderr();
    showBox(kText, c.icon);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kText + "\n");
    EXPECT_TRUE(finished("zenity")) << c.kind;
    // zenity expands backslash escapes, so a backslash reaches it doubled; markup is off.
    EXPECT_THAT(argsOf("zenity"),
                ElementsAre(c.kind, "--title=Zozuv", "--no-markup",
                            "--text=پورت 8765 آزاد نیست.\n\nC:\\\\path <b>&amp;"));
  }
}

TEST_F(MessageBoxTest, ADisplayWithoutZenityStillWritesTheText) {
  ::setenv("DISPLAY", ":0", 1);
  testing::internal::CaptureStderr();
  showInfo("notice: two");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("notice: two\n"), std::string::npos);
}

}  // namespace
}  // namespace zozuv
