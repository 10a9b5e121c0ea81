#pragma once
// Test surroundings for the desktop layer: a folder of fake helper programs that becomes the
// whole PATH, and the display variables, all restored afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zozuv {

class DesktopEnv : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"PATH", "DISPLAY", "WAYLAND_DISPLAY", "HOME", "XDG_CONFIG_HOME"}) {
      const char* v = std::getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    bin = dir.path() / "bin";
    std::filesystem::create_directory(bin);
    ::setenv("PATH", bin.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override {
    for (const auto& [name, v] : saved_) {
      if (v) ::setenv(name.c_str(), v->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

  // A program that writes its arguments, each ended by a zero byte, to <name>.args, then
  // runs `then` (shell) and writes <name>.done.
  void fakeProgram(const std::string& name, const std::string& then = "") {
    auto path = bin / name;
    std::ofstream(path) << "#!/bin/sh\n"
                        << "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"${0%/*}/" << name
                        << ".args\"\n"
                        << then << "\n"
                        << ": > \"${0%/*}/" << name << ".done\"\n";
    std::filesystem::permissions(path, std::filesystem::perms(0755));
  }

  bool ran(const std::string& name) const { return std::filesystem::exists(bin / (name + ".args")); }
  bool finished(const std::string& name) const {
    return std::filesystem::exists(bin / (name + ".done"));
  }

  // The arguments the fake got, once it has finished (waits up to 20 s).
  std::vector<std::string> argsOf(const std::string& name) const {
    waitUntil([&] { return finished(name); }, std::chrono::seconds(20));
    std::string all = slurp(bin / (name + ".args"));
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
      args.push_back(all.substr(start, end - start));
    return args;
  }

  TempDir dir;
  std::filesystem::path bin;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace zozuv
