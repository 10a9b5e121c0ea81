#pragma once
// A LAN of devices for scan tests, made of network namespaces of the test's own: a "scanner"
// namespace holding a bridge with 198.18.70.254/24, and hosts joined to the bridge by veth
// pairs whose far end (eth0) gets the MAC the test chooses. The test enters the scanner
// namespace with the calling thread (threads made afterwards inherit it), starts services in
// the hosts with sockets or processes made inside them, and everything is removed when the
// LAN is destroyed. Names carry the process id, so that runs side by side never meet, and a
// LAN left behind by a killed run is removed by the next one. Needs root.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/netns.h"
#include "support/udp_peer.h"

extern char** environ;

namespace zozuv {

// A TCP port that accepts connections (the kernel completes them from the backlog; nobody
// needs to call accept for a connect test to succeed).
class TcpListener {
 public:
  TcpListener(const char* addr, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, addr, &sa.sin_addr);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 1024) != 0) {
      error_ = fmt::format("tcp {}:{}: {}", addr, port, std::strerror(errno));
    }
  }
  ~TcpListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

class LabLan {
 public:
  static constexpr const char* kScannerAddress = "198.18.70.254";

  LabLan() : prefix_(fmt::format("zzlan{}", ::getpid())) {
    removeLeftovers();
    std::string script = fmt::format(
        "set -e\n"
        "ip netns add {s}\n"
        "ip -n {s} link set lo up\n"
        "ip -n {s} link add zzbr0 type bridge\n"
        "ip -n {s} addr add {addr}/24 dev zzbr0\n"
        "ip -n {s} link set zzbr0 up\n",
        fmt::arg("s", scanner()), fmt::arg("addr", kScannerAddress));
    if (!runShell(script)) error_ = "cannot make the scanner namespace (is this root?)";
  }
  ~LabLan() {
    leave();
    for (pid_t pid : processes_) stopProcess(pid);
    for (const auto& ns : hosts_) runShell(fmt::format("ip netns del {} 2>/dev/null", ns));
    runShell(fmt::format("ip netns del {} 2>/dev/null", scanner()));
  }
  LabLan(const LabLan&) = delete;
  LabLan& operator=(const LabLan&) = delete;

  // Empty when the LAN is ready.
  const std::string& error() const { return error_; }

  std::string scanner() const { return prefix_ + "s"; }
  std::string host(int octet) const { return fmt::format("{}h{}", prefix_, octet); }
  static std::string address(int octet) { return fmt::format("198.18.70.{}", octet); }

  // A host at 198.18.70.<octet> whose eth0 has `mac`; nftables rules (a whole ruleset) loaded
  // inside it when given.
  bool addHost(int octet, const std::string& mac, const std::string& nftRules = "") {
    std::string ns = host(octet);
    hosts_.push_back(ns);
    std::string script = fmt::format(
        "set -e\n"
        "ip netns add {h}\n"
        "ip -n {h} link set lo up\n"
        "ip -n {s} link add v{o} type veth peer name eth0 netns {h}\n"
        "ip -n {h} link set eth0 address {mac}\n"
        "ip -n {h} addr add {addr}/24 dev eth0\n"
        "ip -n {h} link set eth0 up\n"
        "ip -n {s} link set v{o} master zzbr0 up\n",
        fmt::arg("h", ns), fmt::arg("s", scanner()), fmt::arg("o", octet), fmt::arg("mac", mac),
        fmt::arg("addr", address(octet)));
    if (!nftRules.empty()) script += fmt::format("ip netns exec {} nft -f - <<'EOF'\n{}\nEOF\n", ns, nftRules);
    if (!runShell(script)) {
      error_ = "cannot add host " + address(octet);
      return false;
    }
    return true;
  }

  // Moves the calling thread into the scanner namespace; leave() brings it back.
  bool enter() {
    if (home_ >= 0) return true;
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int fd = ::open(("/run/netns/" + scanner()).c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = home_ >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) error_ = "cannot enter the scanner namespace";
    return ok;
  }
  void leave() {
    if (home_ < 0) return;
    ::setns(home_, CLONE_NEWNET);
    ::close(home_);
    home_ = -1;
  }

  // Starts argv inside the namespace with extra environment entries, standard output and error
  // going to `log`; stopped when the LAN is destroyed. 0 when it cannot start.
  pid_t start(const std::string& ns, const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const std::string& log) {
    pid_t pid = 0;
    inNetns(ns, [&] {
      std::vector<std::string> envs = env;
      for (char** e = environ; *e; ++e) envs.push_back(*e);
      std::vector<char*> cargv, cenv;
      for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
      cargv.push_back(nullptr);
      for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
      cenv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
      if (posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) pid = 0;
      posix_spawn_file_actions_destroy(&actions);
    });
    if (pid > 0) processes_.push_back(pid);
    return pid;
  }

 private:
  static void stopProcess(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  // Namespaces of runs whose process is gone.
  static void removeLeftovers() {
    DIR* dir = ::opendir("/run/netns");
    if (!dir) return;
    std::vector<std::string> stale;
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name.rfind("zzlan", 0) != 0) continue;
      pid_t pid = static_cast<pid_t>(std::atoi(name.c_str() + 5));
      if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    ::closedir(dir);
    for (const auto& ns : stale) runShell(fmt::format("ip netns del {} 2>/dev/null", ns));
  }

  std::string prefix_;
  std::string error_;
  std::vector<std::string> hosts_;
  std::vector<pid_t> processes_;
  int home_ = -1;
};

}  // namespace zozuv
