// Start at log-on: the entry's Exec line read back by the Desktop Entry rules (and checked by
// desktop-file-validate), the entry's place under the configuration folder, switching on and
// off, and the states that cannot be known.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/autostart.h"
#include "desktop/desktop_entry.h"
#include "desktop_env.h"
#include "support/temp_dir.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;

// The arguments of an Exec value as a launcher reads them: the string escapes first, then the
// quoting of arguments, then "%%" for a literal percent sign.
std::vector<std::string> execArgs(const std::string& value) {
  std::string s;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      s += value[i];
      continue;
    }
    char n = value[++i];
    s += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
    if (n != 's' && n != 'n' && n != 't' && n != 'r' && n != '\\') ADD_FAILURE() << "unknown escape \\" << n;
  }
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    if (s[i] == '"') {
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && std::string("\"`$\\").find(s[i + 1]) != std::string::npos) ++i;
        arg += s[i];
      }
      ++i;
    } else {
      for (; i < s.size() && s[i] != ' '; ++i) arg += s[i];
    }
    std::string plain;
    for (std::size_t k = 0; k < arg.size(); ++k) {
      plain += arg[k];
      if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%') ++k;
    }
    args.push_back(plain);
  }
  return args;
}

std::string execValue(const std::string& entry) {
  auto at = entry.find("\nExec=");
  if (at == std::string::npos) return {};
  at += 6;
  return entry.substr(at, entry.find('\n', at) - at);
}

TEST(DesktopEntry, ExecArgumentsReadBackUnchanged) {
  const std::string paths[] = {
      "/usr/bin/zozuv",
      "/opt/My Programs/zozuv",
      "/home/u/it's \"quoted\"/zozuv",
      "/srv/a\\b/$HOME/`cmd`/zozuv",
      "/tmp/100%/zozuv",
      "/tmp/tab\there/line\nbreak/zozuv",
      "/home/علی/برنامه‌ها/zozuv",
      "/x/#;&|<>~*?()/zozuv",
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(p);
    std::string entry = autostartEntry(p);
    EXPECT_EQ(execArgs(execValue(entry)), (std::vector<std::string>{p, "--no-browser"}));
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\nName=Zozuv\n")) << entry;
  }
  EXPECT_EQ(execArgument("/opt/a b/\"z\""), R"("/opt/a b/\\"z\\"")");
}

TEST(DesktopEntry, AcceptedByDesktopFileValidate) {
  TempDir dir("desktop-entry");
  for (const std::string p : {"/usr/bin/zozuv", "/opt/My \"Programs\"/$x/100%/zozuv"}) {
    SCOPED_TRACE(p);
    std::string file = dir / "zozuv.desktop";
    spit(file, autostartEntry(p));
    std::string cmd = "desktop-file-validate " + file + " > " + (dir / "out") + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << slurp(dir / "out");
  }
}

class Autostart : public DesktopEnv {
 protected:
  fs::path xdgEntry() const { return dir.path() / "xdg/autostart/zozuv.desktop"; }
};

TEST_F(Autostart, OnOffAndOffAgain) {
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "xdg").c_str(), 1);
  EXPECT_EQ(autostartState().on, false);
  EXPECT_EQ(autostartState().known, true);

  ASSERT_TRUE(setAutostart(true).has_value());
  ASSERT_TRUE(fs::is_regular_file(xdgEntry()));
  EXPECT_EQ(fs::status(xdgEntry()).permissions(), fs::perms(0644));
  EXPECT_EQ(execArgs(execValue(slurp(xdgEntry()))),
            (std::vector<std::string>{fs::read_symlink("/proc/self/exe").string(), "--no-browser"}));
  EXPECT_TRUE(autostartState().on);
  ASSERT_TRUE(setAutostart(true).has_value()) << "switching on twice rewrites the entry";

  ASSERT_TRUE(setAutostart(false).has_value());
  EXPECT_FALSE(fs::exists(xdgEntry()));
  EXPECT_FALSE(fs::exists(xdgEntry().string() + ".tmp"));
  EXPECT_TRUE(setAutostart(false).has_value()) << "already off";
  EXPECT_EQ(autostartState().on, false);
  EXPECT_EQ(autostartState().known, true);
}

TEST_F(Autostart, HomeWhenNoConfigFolderIsSet) {
  for (const char* xdg : {static_cast<const char*>(nullptr), "relative/config"}) {
    SCOPED_TRACE(xdg ? xdg : "unset");
    if (xdg) ::setenv("XDG_CONFIG_HOME", xdg, 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", (dir.path() / "home").c_str(), 1);
    ASSERT_TRUE(setAutostart(true).has_value());
    EXPECT_TRUE(fs::exists(dir.path() / "home/.config/autostart/zozuv.desktop"));
    EXPECT_TRUE(autostartState().on);
    ASSERT_TRUE(setAutostart(false).has_value());
  }
}

TEST_F(Autostart, HiddenEntriesAreOff) {
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "xdg").c_str(), 1);
  fs::create_directories(xdgEntry().parent_path());
  spit(xdgEntry(), "[Desktop Entry]\nType=Application\nExec=zozuv\nHidden=true\n");
  EXPECT_FALSE(autostartState().on);
  EXPECT_TRUE(autostartState().known);
  spit(xdgEntry(), "[Desktop Entry]\nType=Application\nExec=zozuv\n[Other]\nHidden=true\n");
  EXPECT_TRUE(autostartState().on) << "Hidden of another group";
  spit(xdgEntry(), "[Desktop Entry]\nType=Application\nExec=zozuv\nX-GNOME-Autostart-enabled=false\n");
  EXPECT_FALSE(autostartState().on) << "switched off in the desktop's own settings";
  ASSERT_TRUE(setAutostart(true).has_value());
  EXPECT_TRUE(autostartState().on) << "switching on writes a fresh entry";
}

TEST_F(Autostart, StatesThatCannotBeKnown) {
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "xdg").c_str(), 1);
  fs::create_directories(xdgEntry().parent_path());
  // A link that points at itself cannot be read.
  fs::create_symlink(xdgEntry(), xdgEntry());
  AutostartState st = autostartState();
  EXPECT_FALSE(st.known);
  EXPECT_TRUE(setAutostart(false).has_value()) << "the link itself is removed";
  EXPECT_TRUE(autostartState().known);

  // Neither folder known: nothing to write to.
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  EXPECT_FALSE(autostartState().known);
  EXPECT_FALSE(setAutostart(true).has_value());

  // The configuration folder is a file.
  spit(dir.path() / "file", "x");
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "file").c_str(), 1);
  auto on = setAutostart(true);
  ASSERT_FALSE(on.has_value());
  EXPECT_NE(on.error().text.find("file"), std::string::npos) << on.error().text;
  EXPECT_EQ(autostartState().known, true) << "no entry can be there";
  EXPECT_TRUE(setAutostart(false).has_value());
}

}  // namespace
}  // namespace zozuv
