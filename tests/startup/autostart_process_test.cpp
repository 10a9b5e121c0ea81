// Start at log-on from the running program: a copy installed under a folder whose name needs
// quoting writes an entry that starts exactly that copy with --no-browser.
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"
#include "support/free_port.h"
#include "support/paths.h"
#include "support/temp_dir.h"
#include "zozuv_process.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;

// The Exec value's first argument as a launcher reads it: string escapes, then the quoting.
std::string execProgram(const std::string& entry) {
  auto at = entry.find("\nExec=");
  if (at == std::string::npos) return {};
  at += 6;
  std::string v = entry.substr(at, entry.find('\n', at) - at), s;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      char n = v[++i];
      s += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
    } else {
      s += v[i];
    }
  }
  if (s.empty() || s[0] != '"') return {};
  std::string arg;
  std::size_t i = 1;
  for (; i < s.size() && s[i] != '"'; ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
    arg += s[i];
  }
  return s.substr(i) == "\" --no-browser" ? arg : "(arguments: " + s.substr(i) + ")";
}

TEST(AutostartProcess, EntryStartsThisVeryCopy) {
  TempDir tmp("autostart-proc");
  fs::path folder = tmp.path() / "Program \"Files\" $HOME 100%";
  fs::create_directories(folder);
  fs::path program = folder / "zozuv";
  fs::copy_file(ZOZUV_BIN, program);
  fs::permissions(program, fs::perms(0755));

  const char* old = std::getenv("XDG_CONFIG_HOME");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
  int port = freePort();
  fs::create_directories(tmp.path() / "out");
  {
    ZozuvProcess proc(program.string(),
                      {"-data", (tmp.path() / "data").string(), "-port", std::to_string(port), "-no-browser"},
                      tmp.path() / "out");
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(10);
    ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(cli.Get("/api/status")); })) << proc.err();

    auto r = cli.Post("/api/autostart", R"({"on":true})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, R"({"ok":true})");
    fs::path entry = tmp.path() / "config/autostart/zozuv.desktop";
    std::string text = slurp(entry);
    EXPECT_EQ(execProgram(text), program.string()) << text;
    std::string check = "desktop-file-validate '" + entry.string() + "'";
    EXPECT_EQ(std::system(check.c_str()), 0);
    EXPECT_EQ(json::parse(cli.Get("/api/info")->body)["autostart"], true);

    r = cli.Post("/api/autostart", R"({"on":false})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(json::parse(cli.Get("/api/info")->body)["autostart"], false);
  }
  if (saved) ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace zozuv
