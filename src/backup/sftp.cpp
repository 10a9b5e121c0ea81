#include "backup/sftp.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "desktop/secret.h"
#include "common/text.h"
#include "os/process.h"
#include "os/program.h"

namespace zozuv {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 2h;
// The environment variable that carries the password to the askpass helper.
constexpr const char* kPasswordVar = "RAZ_AZUROVA";

std::mutex pathsMu;
std::string knownHosts;
std::string askpassProgram;

std::string knownHostsPath() {
  std::lock_guard lock(pathsMu);
  return knownHosts;
}

std::string askpassPath() {
  {
    std::lock_guard lock(pathsMu);
    if (!askpassProgram.empty()) return askpassProgram;
  }
  auto path = programPath();
  return path ? *path : std::string();
}


}  // namespace

std::string findSSHTool(const std::string& tool) { return findProgram(tool); }

std::string lastLine(std::string_view text) {
  std::string_view t = trimSpace(text);
  size_t lf = t.rfind('\n');
  if (lf == std::string_view::npos) return std::string(t);
  return std::string(trimSpace(t.substr(lf + 1)));
}

void setKnownHostsPath(const std::string& path) {
  std::lock_guard lock(pathsMu);
  knownHosts = path;
}

void setAskpassProgram(const std::string& path) {
  std::lock_guard lock(pathsMu);
  askpassProgram = path;
}

Status sftpUpload(const std::string& local, const std::string& remoteName, const BackupCfg& b) {
  std::string host(trimSpace(b.host));
  std::string user(trimSpace(b.user));
  if (host.empty() || user.empty()) return fail("آدرس سرور و نام کاربری SFTP را وارد کنید");
  std::string scp = findSSHTool("scp");
  if (scp.empty())
    return fail("برنامه scp (OpenSSH Client) روی این ویندوز نصب نیست. از Settings > Apps > Optional features گزینه OpenSSH Client را نصب کنید");

  std::string dir(trimSpace(b.remote_dir));
  std::replace(dir.begin(), dir.end(), '\\', '/');
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  std::string remote = dir.empty() ? remoteName : dir + "/" + remoteName;
  long port = b.port < 1 || b.port > 65535 ? 22 : static_cast<long>(b.port);
  // An IPv6 address needs brackets, or its colons would be taken for the path's.
  if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
  std::string password = unprotectSecret(b.password);

  std::vector<std::string> args{scp, "-P", std::to_string(port), "-o", "StrictHostKeyChecking=accept-new", "-o",
                                "ConnectTimeout=20"};
  if (std::string kh = knownHostsPath(); !kh.empty()) {
    args.push_back("-o");
    // ssh splits this option at blanks unless the path is quoted.
    args.push_back("UserKnownHostsFile=" + (kh.find_first_of(" \t") == std::string::npos ? kh : "\"" + kh + "\""));
  }
  if (!b.key_file.empty()) {
    args.push_back("-i");
    args.push_back(b.key_file);
  }
  if (!password.empty()) {
    args.insert(args.end(), {"-o", "PreferredAuthentications=password,keyboard-interactive,publickey", "-o",
                             "NumberOfPasswordPrompts=1"});
  } else {
    args.insert(args.end(), {"-o", "BatchMode=yes"});
  }
  // The end of the options: a user name or path that begins with "-" stays an operand.
  args.push_back("--");
  args.push_back(local);
  args.push_back(user + "@" + host + ":" + remote);

  ChildOptions opts;
  opts.errors = ChildErrors::merge;
  opts.newSession = true;
  if (!password.empty()) {
    opts.env = {{"SSH_ASKPASS", askpassPath()}, {"SSH_ASKPASS_REQUIRE", "force"}, {"DISPLAY", "localhost:0"},
                {kPasswordVar, password}};
  }
  CommandOutput run = runChild(args, std::chrono::duration_cast<std::chrono::milliseconds>(kLimit), opts);
  if (!run.error) return {};
  if (run.timedOut) return fail("ارسال SFTP بیش از حد طول کشید");
  if (run.exitStatus < 0 && run.out.empty() && run.error->text.starts_with("start")) return std::unexpected(*run.error);
  std::string out(trimSpace(run.out));
  std::string low = asciiLower(out);
  std::string last = lastLine(out.empty() ? run.error->text : out);
  if (low.find("permission denied") != std::string::npos)
    return fail("ورود به SFTP ناموفق بود (نام کاربری، رمز یا کلید). " + last);
  if (low.find("no such file") != std::string::npos)
    return fail("پوشه مقصد روی سرور وجود ندارد؛ آن را روی سرور بسازید. " + last);
  if (low.find("host key verification failed") != std::string::npos)
    return fail("کلید سرور تغییر کرده است (احتمال جعل سرور). " + last);
  return fail("ارسال SFTP ناموفق بود: " + last);
}

bool askpassMode() {
  const char* password = std::getenv(kPasswordVar);
  const char* helper = std::getenv("SSH_ASKPASS");
  if (!password || !*password || !helper || !*helper) return false;
  // ssh passes its prompt as the arguments; they are read from the process's own command
  // line, so that this check can run before anything else has looked at main's arguments.
  std::vector<std::string> args = programArguments();
  std::string prompt;
  for (std::size_t i = 1; i < args.size(); ++i) prompt += args[i] + ' ';
  // A question whether to trust a host key is refused; everything else is the password prompt.
  if (asciiLower(prompt).find("yes/no") != std::string::npos) {
    std::fputs("no\n", stdout);
  } else {
    std::fputs(password, stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
  return true;
}

}  // namespace zozuv
