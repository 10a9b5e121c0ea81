#include <gtest/gtest.h>

#include "desktop/desktop.h"
#include "desktop_env.h"

namespace zozuv {
namespace {

using UserConfigDirTest = DesktopEnv;

TEST_F(UserConfigDirTest, XdgConfigHomeWhenAbsoluteElseHomeConfig) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string want;
  };
  const Case cases[] = {
      {"/x/conf", "/home/u", "/x/conf"},
      {"relative/conf", "/home/u", "/home/u/.config"},
      {"", "/home/u", "/home/u/.config"},
      {nullptr, "/home/u", "/home/u/.config"},
      {nullptr, nullptr, ""},
      {"/x/conf", nullptr, "/x/conf"},
  };
  for (const auto& c : cases) {
    if (c.xdg) ::setenv("XDG_CONFIG_HOME", c.xdg, 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    if (c.home) ::setenv("HOME", c.home, 1);
    else ::unsetenv("HOME");
    EXPECT_EQ(userConfigDir(), c.want) << (c.xdg ? c.xdg : "(unset)");
  }
}

}  // namespace
}  // namespace zozuv
