// The Debian package that `make package` builds and the files that `make install` puts in
// place, checked with Debian's own tools: dpkg-deb, lintian and systemd-analyze; and the
// program under the privileges that the service unit gives it.
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/free_port.h"
#include "support/paths.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "zozuv_process.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;

const fs::path kBuild = fs::path(ZOZUV_BIN).parent_path();

struct Ran {
  int code;
  std::string out;  // standard output and error together
};

Ran run(const std::string& cmd) {
  Ran r{-1, ""};
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// Width and height from a PNG file's header.
std::pair<int, int> pngSize(const fs::path& file) {
  std::string b = slurp(file);
  if (b.size() < 24 || b.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be = [&](size_t at) {
    return (static_cast<unsigned char>(b[at]) << 24) | (static_cast<unsigned char>(b[at + 1]) << 16) |
           (static_cast<unsigned char>(b[at + 2]) << 8) | static_cast<unsigned char>(b[at + 3]);
  };
  return {be(16), be(20)};
}

// One package built with CPack from this build, into a folder of the test's own.
class PackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir("package");
    Ran made = run("cpack --config " + q(kBuild / "CPackConfig.cmake") + " -B " + q(dir->path()));
    ASSERT_EQ(made.code, 0) << made.out;
    deb = dir->path() / "zozuv_3.8_amd64.deb";
    ASSERT_TRUE(fs::exists(deb)) << made.out;
    root = dir->path() / "root";
    Ran x = run("dpkg-deb -x " + q(deb) + " " + q(root));
    ASSERT_EQ(x.code, 0) << x.out;
  }
  static void TearDownTestSuite() { delete dir; }

  static inline TempDir* dir = nullptr;
  static inline fs::path deb, root;
};

TEST_F(PackageTest, HoldsARunningProgramItsUnitMenuEntryIconAndDocuments) {
  Ran contents = run("dpkg-deb --contents " + q(deb));
  ASSERT_EQ(contents.code, 0) << contents.out;
  for (const char* file : {" ./usr/bin/zozuv\n", " ./usr/lib/systemd/system/zozuv.service\n",
                           " ./usr/share/applications/zozuv.desktop\n",
                           " ./usr/share/icons/hicolor/256x256/apps/zozuv.png\n", " ./usr/share/doc/zozuv/README.md\n",
                           " ./usr/share/doc/zozuv/copyright\n", " ./usr/share/doc/zozuv/changelog.gz\n",
                           " ./usr/share/man/man1/zozuv.1.gz\n", " ./etc/default/zozuv\n",
                           " ./usr/share/zozuv/prometheus/zozuv-rules.yml\n"}) {
    EXPECT_NE(contents.out.find(file), std::string::npos) << file << contents.out;
  }
  // The settings file will hold the page password: root's alone, and kept on upgrades.
  EXPECT_TRUE(std::regex_search(contents.out, std::regex("-rw------- root/root .* ./etc/default/zozuv\n")))
      << contents.out;
  EXPECT_EQ(run("dpkg-deb -I " + q(deb) + " conffiles").out, "/etc/default/zozuv\n");

  EXPECT_EQ(pngSize(root / "usr/share/icons/hicolor/256x256/apps/zozuv.png"), std::make_pair(256, 256));
  std::string desktop = slurp(root / "usr/share/applications/zozuv.desktop");
  EXPECT_NE(desktop.find("\nExec=zozuv\n"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("\nIcon=zozuv\n"), std::string::npos) << desktop;
  EXPECT_EQ(slurp(root / "usr/share/doc/zozuv/README.md"), slurp(fs::path(ZOZUV_SOURCE_DIR) / "README.md"));

  Ran help = run(q(root / "usr/bin/zozuv") + " -h");
  EXPECT_EQ(help.code, 0) << help.out;
  EXPECT_EQ(help.out.rfind("Usage of zozuv:\n", 0), 0u) << help.out;
  // Stripped: the package carries no debugging sections.
  EXPECT_EQ(run("readelf -S " + q(root / "usr/bin/zozuv") + " | grep -c debug_info").out, "0\n");

  Ran depends = run("dpkg-deb --field " + q(deb) + " Depends");
  ASSERT_EQ(depends.code, 0) << depends.out;
  // From dpkg-shlibdeps: the libraries the binary links, with their minimum versions.
  for (const char* lib : {"libc6 (>= ", "libstdc++6 (>= ", "libcpp-httplib", "libfmt", "libre2"}) {
    EXPECT_NE(depends.out.find(lib), std::string::npos) << lib << " in " << depends.out;
  }
  EXPECT_EQ(run("dpkg-deb --field " + q(deb) + " Package Version Architecture").out,
            "Package: zozuv\nVersion: 3.8\nArchitecture: amd64\n");
}

TEST_F(PackageTest, LintianReportsNoErrors) {
  Ran lint = run("lintian " + q(deb));
  EXPECT_FALSE(std::regex_search(lint.out, std::regex("(^|\n)E: "))) << lint.out;
  // lintian ran and looked at the package: it exits 0 without errors.
  EXPECT_EQ(lint.code, 0) << lint.out;
}

TEST_F(PackageTest, SystemdAcceptsTheUnitWithoutAWord) {
  // systemd-analyze checks the unit against an installed system: the package's files plus
  // the system's own units under one root.
  fs::path units = root / "usr/lib/systemd/system";
  for (const auto& e : fs::directory_iterator("/usr/lib/systemd/system")) {
    std::error_code ec;
    fs::copy(e.path(), units / e.path().filename(), fs::copy_options::skip_existing | fs::copy_options::recursive |
                                                        fs::copy_options::copy_symlinks, ec);
  }
  Ran verify = run("systemd-analyze --root=" + q(root) + " verify --man=no " + q(units / "zozuv.service"));
  EXPECT_EQ(verify.code, 0) << verify.out;
  EXPECT_EQ(verify.out, "");

  std::string unit = slurp(units / "zozuv.service");
  for (const char* line : {"ExecStart=/usr/bin/zozuv -data /var/lib/zozuv -no-browser $ZOZUV_OPTIONS\n",
                           "EnvironmentFile=-/etc/default/zozuv\n", "DynamicUser=yes\n", "StateDirectory=zozuv\n",
                           "Environment=XDG_CONFIG_HOME=/var/lib/zozuv/.config\n",
                           "AmbientCapabilities=CAP_NET_RAW\n", "CapabilityBoundingSet=CAP_NET_RAW\n",
                           "NoNewPrivileges=yes\n", "ProtectSystem=strict\n", "ProtectHome=yes\n", "PrivateTmp=yes\n",
                           "WantedBy=multi-user.target\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  }
}

// `make install` is `cmake --install` with a prefix: the unit names the program where that
// prefix put it, and the settings file lies where the unit reads it.
TEST(Install, TheUnitFollowsThePrefix) {
  for (const char* prefix : {"/usr", "/opt/zozuv"}) {
    SCOPED_TRACE(prefix);
    TempDir dest("install");
    Ran installed = run("DESTDIR=" + q(dest.path()) + " cmake --install " + q(kBuild) + " --prefix " + prefix);
    ASSERT_EQ(installed.code, 0) << installed.out;
    fs::path at = dest.path() / fs::path(prefix).relative_path();
    EXPECT_TRUE(fs::exists(at / "bin/zozuv"));
    EXPECT_TRUE(fs::exists(dest.path() / "etc/default/zozuv"));
    EXPECT_TRUE(fs::exists(at / "share/icons/hicolor/256x256/apps/zozuv.png"));
    std::string unit = slurp(at / "lib/systemd/system/zozuv.service");
    EXPECT_NE(unit.find("\nExecStart=" + std::string(prefix) + "/bin/zozuv -data /var/lib/zozuv -no-browser"),
              std::string::npos)
        << unit;
  }
}

// The unit runs the program as a user of its own that holds CAP_NET_RAW and nothing else, with
// no way to gain more. setpriv gives a process exactly that; the program then still probes.
TEST(ServicePrivileges, AUserWithOnlyCapNetRawProbes) {
  ASSERT_EQ(geteuid(), 0u) << "changing user and capabilities needs root";
  TempDir tmp("service");
  fs::path data = tmp.path() / "data";
  spit(data / "config.json",
       R"({"next_id":2,"cfg":{"interval":1},"targets":[{"id":1,"name":"a","host":"127.0.0.1","enabled":true}]})");
  fs::permissions(tmp.path(), fs::perms::all);
  fs::permissions(data, fs::perms::all);
  fs::permissions(data / "config.json", fs::perms(0666));
  fs::create_directories(tmp.path() / "out");
  int port = freePort();
  ZozuvProcess p("/usr/bin/setpriv",
                 {"--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all,+net_raw",
                  "--ambient-caps=-all,+net_raw", "--bounding-set=-all,+net_raw", "--no-new-privs", ZOZUV_BIN, "-data",
                  data.string(), "-port", std::to_string(port), "-no-browser"},
                 tmp.path() / "out");
  httplib::Client cli("127.0.0.1", port);
  std::string body;
  EXPECT_TRUE(waitUntil([&] {
    auto r = cli.Get("/metrics");
    body = r ? r->body : "";
    return body.find("zozuv_target_up{id=\"1\",name=\"a\",host=\"127.0.0.1\"} 1\n") != std::string::npos;
  })) << body << p.err() << slurp(data / "zozuv.log");
  EXPECT_NE(body.find("zozuv_target_probes_lost_total{id=\"1\",name=\"a\",host=\"127.0.0.1\"} 0\n"),
            std::string::npos)
      << body;
  p.signal(SIGTERM);
  EXPECT_EQ(p.waitExit(), 0) << p.err();
}

}  // namespace
}  // namespace zozuv
