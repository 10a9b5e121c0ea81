#pragma once
// Peers for e-mail tests: a real SMTP server (aiosmtpd under Debian's /usr/bin/python3, see
// smtp_peer.py) started with the options a test gives it, and certificates made by the
// openssl command: a private CA with a server certificate it signed, or a self-signed one.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/paths.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

extern char** environ;

namespace zozuv {

// Runs a shell command; throws with its text when it fails.
inline void shell(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("command failed: " + cmd);
}

struct PeerCert {
  std::string cert;  // PEM
  std::string key;   // PEM
};

// A private CA: its certificate is what a client has to trust (SSL_CERT_FILE).
inline PeerCert makeCA(const TempDir& dir, const std::string& name) {
  PeerCert ca{dir / (name + ".crt"), dir / (name + ".key")};
  shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=" + name +
        "' -keyout " + ca.key + " -out " + ca.cert + " 2>/dev/null");
  return ca;
}

// A server certificate for the subject alternative names ("IP:127.0.0.1,DNS:mail.test"),
// signed by `ca`, or self-signed when no CA is given.
inline PeerCert makeServerCert(const TempDir& dir, const std::string& name, const std::string& altNames,
                               const PeerCert* ca = nullptr) {
  PeerCert c{dir / (name + ".crt"), dir / (name + ".key")};
  std::string signer = ca ? " -CA " + ca->cert + " -CAkey " + ca->key : "";
  shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=" + name + "'" +
        signer + " -addext subjectAltName=" + altNames + " -keyout " + c.key + " -out " + c.cert + " 2>/dev/null");
  return c;
}

// aiosmtpd with the given options (smtp_peer.py); what it received is read back from its
// folder. Stopped (standard input closed, then killed if need be) when the object ends.
class SmtpPeer {
 public:
  explicit SmtpPeer(nlohmann::json opts) {
    opts["out"] = dir_.str();
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string errFile = dir_ / "stderr";
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string script = std::string(ZOZUV_SOURCE_DIR) + "/tests/support/smtp_peer.py";
    std::string arg = opts.dump();
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), script.data(), arg.data(), nullptr};
    int rc = posix_spawn(&pid_, "/usr/bin/python3", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start /usr/bin/python3");
    }
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (!got.starts_with("PORT ")) {
      stop();
      throw std::runtime_error("the SMTP peer did not start: " + slurp(dir_.path() / "stderr"));
    }
    port_ = std::stoi(got.substr(5));
  }
  ~SmtpPeer() { stop(); }
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  int port() const { return port_; }

  // The messages received so far, in order.
  std::vector<nlohmann::json> messages() const {
    std::vector<nlohmann::json> out;
    for (int n = 1;; ++n) {
      auto path = dir_.path() / ("msg-" + std::to_string(n) + ".json");
      if (!std::filesystem::exists(path)) return out;
      out.push_back(nlohmann::json::parse(slurp(path)));
    }
  }
  bool waitMessages(std::size_t n, std::chrono::milliseconds cap = std::chrono::seconds(30)) const {
    return waitUntil([&] { return messages().size() >= n; }, cap);
  }

  // One line per AUTH command received: "PLAIN tls=1".
  std::vector<std::string> authLog() const {
    std::vector<std::string> lines;
    std::string text = slurp(dir_.path() / "auth.log");
    for (std::size_t at = 0; at < text.size();) {
      std::size_t nl = text.find('\n', at);
      lines.push_back(text.substr(at, nl - at));
      at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return lines;
  }

  std::string stderrText() const { return slurp(dir_.path() / "stderr"); }

 private:
  void stop() {
    if (stdin_ >= 0) {
      ::close(stdin_);
      stdin_ = -1;
    }
    if (pid_ <= 0) return;
    bool ended = waitUntil([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, std::chrono::seconds(10));
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = 0;
  }

  TempDir dir_{"smtp-peer"};
  pid_t pid_ = 0;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace zozuv
