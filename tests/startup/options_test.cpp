#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "startup/startup.h"

namespace zozuv {
namespace {

struct Parse {
  ParsedOptions result;
  std::string err;
};

Parse parse(std::vector<std::string> args) {
  args.insert(args.begin(), "zozuv");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStderr();
  Parse p{parseOptions(static_cast<int>(args.size()), argv.data()), ""};
  p.err = testing::internal::GetCapturedStderr();
  return p;
}

// Keeps the password's environment default out of the cases unless a case sets it.
class OptionsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("DAVARO_REDEZURU")) saved_ = v;
    ::unsetenv("DAVARO_REDEZURU");
  }
  void TearDown() override {
    if (saved_) ::setenv("DAVARO_REDEZURU", saved_->c_str(), 1);
    else ::unsetenv("DAVARO_REDEZURU");
  }
  std::optional<std::string> saved_;
};

TEST_F(OptionsTest, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    Options want;
  };
  const Options d;
  const std::vector<Case> cases = {
      {{}, d},
      {{"-port", "9000"}, {d.host, 9000, "", "", false}},
      {{"-port=9000"}, {d.host, 9000, "", "", false}},
      {{"--port", "9000"}, {d.host, 9000, "", "", false}},
      {{"--port=9000"}, {d.host, 9000, "", "", false}},
      {{"-port", "+9000"}, {d.host, 9000, "", "", false}},
      {{"-port", "0x2328"}, {d.host, 9000, "", "", false}},
      {{"-host", "0.0.0.0", "-data", "/srv/z d", "-password=a=b"},
       {"0.0.0.0", 8765, "a=b", "/srv/z d", false}},
      {{"-password", ""}, d},
      {{"-data", "-no-browser"}, {d.host, 8765, "", "-no-browser", false}},
      {{"-no-browser"}, {d.host, 8765, "", "", true}},
      {{"--no-browser=true"}, {d.host, 8765, "", "", true}},
      {{"-no-browser=T"}, {d.host, 8765, "", "", true}},
      {{"-no-browser", "-no-browser=false"}, d},
      {{"-no-browser=0"}, d},
      // The first argument that is not an option ends the options, and so does "--".
      {{"-port", "1", "stray", "-port", "2"}, {d.host, 1, "", "", false}},
      {{"--", "-port", "2"}, d},
      {{"-port", "1", "-"}, {d.host, 1, "", "", false}},
  };
  for (const auto& c : cases) {
    std::string label = testing::PrintToString(c.args);
    Parse p = parse(c.args);
    EXPECT_FALSE(p.result.exitCode) << label;
    EXPECT_EQ(p.err, "") << label;
    EXPECT_EQ(p.result.opts.host, c.want.host) << label;
    EXPECT_EQ(p.result.opts.port, c.want.port) << label;
    EXPECT_EQ(p.result.opts.password, c.want.password) << label;
    EXPECT_EQ(p.result.opts.data, c.want.data) << label;
    EXPECT_EQ(p.result.opts.noBrowser, c.want.noBrowser) << label;
  }
}

TEST_F(OptionsTest, RefusedFormsPrintTheReasonAndUsageAndGiveTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{"-verbose"}, "flag provided but not defined: -verbose\n"},
      {{"--Port", "1"}, "flag provided but not defined: -Port\n"},
      {{"-port", "abc"}, "invalid value \"abc\" for flag -port: parse error\n"},
      {{"-port="}, "invalid value \"\" for flag -port: parse error\n"},
      {{"-port", "80x"}, "invalid value \"80x\" for flag -port: parse error\n"},
      {{"-port", "--80"}, "invalid value \"--80\" for flag -port: parse error\n"},
      {{"-port", "65536"}, "invalid value \"65536\" for flag -port: value out of range\n"},
      {{"-port", "0"}, "invalid value \"0\" for flag -port: value out of range\n"},
      {{"-port", "-1"}, "invalid value \"-1\" for flag -port: value out of range\n"},
      {{"-port", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -port: value out of range\n"},
      {{"-port"}, "flag needs an argument: -port\n"},
      {{"-data"}, "flag needs an argument: -data\n"},
      {{"-no-browser=yes"}, "invalid boolean value \"yes\" for -no-browser: parse error\n"},
      {{"---port", "1"}, "bad flag syntax: ---port\n"},
      {{"-=1"}, "bad flag syntax: -=1\n"},
  };
  for (const auto& c : cases) {
    std::string label = testing::PrintToString(c.args);
    Parse p = parse(c.args);
    EXPECT_EQ(p.result.exitCode, 2) << label;
    EXPECT_EQ(p.err, c.reason + usageText()) << label;
  }
}

TEST_F(OptionsTest, HelpPrintsUsageAndGivesZero) {
  for (const char* h : {"-h", "--h", "-help", "--help"}) {
    Parse p = parse({"-port", "9000", h, "-bogus"});
    EXPECT_EQ(p.result.exitCode, 0) << h;
    EXPECT_EQ(p.err, usageText()) << h;
  }
}

TEST_F(OptionsTest, UsageListsEveryOptionInFlagLayout) {
  EXPECT_EQ(usageText(),
            "Usage of zozuv:\n"
            "  -data string\n"
            "    \tdata folder\n"
            "  -host string\n"
            "    \tlisten address (0.0.0.0 = allow other devices) (default \"127.0.0.1\")\n"
            "  -no-browser\n"
            "    \tdo not open the window\n"
            "  -password string\n"
            "    \tpassword for the web page\n"
            "  -port int\n"
            "    \tweb port (default 8765)\n");
}

TEST_F(OptionsTest, PasswordIsOverwrittenInTheArgumentsOnceRead) {
  struct Case {
    std::vector<std::string> args;
    std::string password;
    std::vector<std::string> after;  // the arguments as the process shows them afterwards
  };
  const Case cases[] = {
      {{"-password", "s3cret", "-port", "9000"}, "s3cret", {"-password", "xxxxxx", "-port", "9000"}},
      {{"--password=s3cret", "-no-browser"}, "s3cret", {"--password=xxxxxx", "-no-browser"}},
      {{"-password=", "-data", "d"}, "", {"-password=", "-data", "d"}},
      {{"-data", "s3cret"}, "", {"-data", "s3cret"}},  // only the password is touched
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "zozuv");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ParsedOptions p = parseOptions(static_cast<int>(args.size()), argv.data());
    ASSERT_FALSE(p.exitCode) << c.args[0];
    EXPECT_EQ(p.opts.password, c.password);
    std::vector<std::string> shown;
    for (std::size_t i = 1; i < args.size(); i++) shown.emplace_back(argv[i]);
    EXPECT_EQ(shown, c.after);
  }
}

TEST_F(OptionsTest, PasswordDefaultsToTheEnvironmentAndIsNeverPrinted) {
  ::setenv("DAVARO_REDEZURU", "s3cret-from-env", 1);
  EXPECT_EQ(parse({}).result.opts.password, "s3cret-from-env");
  EXPECT_EQ(parse({"-password", "given"}).result.opts.password, "given");
  Parse refused = parse({"-bogus"});
  EXPECT_EQ(refused.result.exitCode, 2);
  EXPECT_EQ(refused.err.find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace zozuv
