// Median latency of "/api/status" with 1,000 targets of 300 recent samples each, against nginx
// serving a static file with the same bytes on loopback in the same run. Goal: at most 3x.
// The monitor is served the way the program serves it: serveOn over a socket bound beforehand.
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <httplib.h>
#include <sys/wait.h>
#include <thread>

#include "bench/bench_util.h"
#include "monitor/monitor.h"
#include "storage/store.h"
#include "web/app.h"
#include "web/server.h"

using namespace zozuv;

namespace {

constexpr int kTargets = 1000;
constexpr int kRequests = 400;

// Median wall time of kRequests GETs on one keep-alive connection, after a warm-up; NaN when
// a request fails (the caller still stops what it started).
double medianLatency(int port, const std::string& path, std::string* body) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_keep_alive(true);
  for (int i = 0; i < 20; i++) cli.Get(path);
  std::vector<double> times;
  for (int i = 0; i < kRequests; i++) {
    auto t0 = std::chrono::steady_clock::now();
    auto res = cli.Get(path);
    auto t1 = std::chrono::steady_clock::now();
    if (!res || res->status != 200) {
      std::fprintf(stderr, "request to %s failed\n", path.c_str());
      return NAN;
    }
    if (body) *body = res->body;
    times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return bench::median(times);
}

// A listening socket on a free loopback port, as start-up binds one; -1 when that fails.
int listenLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("listen");
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

void waitForPort(int port) {
  for (int i = 0; i < 200; i++) {
    httplib::Client cli("127.0.0.1", port);
    if (cli.Get("/")) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

}  // namespace

int main() {
  TempDir folder("status");
  std::string dir = folder.str();
  std::string cfg = R"({"next_id": 1001, "targets": [)";
  double now = nowF();
  for (int id = 1; id <= kTargets; id++) {
    cfg += fmt::format(R"({}{{"id": {}, "name": "host {}", "host": "127.0.{}.{}", "enabled": true}})", id > 1 ? "," : "", id,
                       id, id / 250, id % 250 + 1);
    bench::SampleFileWriter out(dir, id);
    for (int i = 0; i < 300; i++) out.add(now - 600 + i * 2, i % 17 == 0 ? NAN : 0.5f + (i % 7) * 0.123f);
  }
  cfg += "]}";
  std::ofstream(dir + "/config.json") << cfg;

  auto opened = bench::openMonitor(dir);
  if (!opened) return 1;
  Monitor& mon = *opened->mon;
  // The share of the reply that is computing the dashboard itself.
  std::vector<double> compute;
  for (int i = 0; i < 100; i++) {
    auto t0 = std::chrono::steady_clock::now();
    std::string text = mon.StatusText();
    compute.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  App app(mon, "", true, [] {}, {});
  int port = 0;
  int fd = listenLoopback(port);
  if (fd < 0) return 1;
  std::thread serving([&] { (void)serveOn(app, fd); });
  waitForPort(port);
  std::string body;
  double ours = medianLatency(port, "/api/status", &body);
  // A listening socket shut down ends the accept loop; serveOn closes it.
  ::shutdown(fd, SHUT_RDWR);
  serving.join();

  // nginx with the same bytes as a static file.
  std::string root = dir + "/nginx";
  std::filesystem::create_directories(root + "/logs");
  // nginx's worker runs as an unprivileged user when started by root: let it read the file.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                        std::filesystem::perms::others_exec);
  std::ofstream(root + "/status.json", std::ios::binary) << body;
  int nport = bench::freePort();
  std::ofstream(root + "/nginx.conf") << fmt::format(
      "worker_processes 1; pid {0}/nginx.pid; error_log {0}/logs/error.log;\n"
      "events {{ worker_connections 64; }}\n"
      "http {{ access_log off; client_body_temp_path {0}; proxy_temp_path {0}; fastcgi_temp_path {0};"
      " uwsgi_temp_path {0}; scgi_temp_path {0};\n"
      " server {{ listen 127.0.0.1:{1}; root {0}; location / {{ default_type application/json; }} }} }}\n",
      root, nport);
  pid_t pid = fork();
  if (pid == 0) {
    execlp("nginx", "nginx", "-p", root.c_str(), "-c", (root + "/nginx.conf").c_str(), "-g", "daemon off;", nullptr);
    _exit(127);
  }
  waitForPort(nport);
  double ref = medianLatency(nport, "/status.json", nullptr);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  if (std::isnan(ours) || std::isnan(ref)) return 1;

  std::printf("status reply (%d targets, %zu bytes): zozuv median %.3f ms (computing %.3f ms), nginx median %.3f ms, "
              "ratio %.2f (goal <= 3)\n",
              kTargets, body.size(), ours, bench::median(compute), ref, ours / ref);
  return 0;
}
