// Median latency of "/api/status" and "/metrics" with 1,000 targets of 300 recent samples each, against nginx
// serving a static file with the same bytes on loopback in the same run. Goal: at most 3x.
// The monitor is served the way the program serves it: serveOn over a socket bound beforehand.
// The client is a process of its own, like a browser, on one kept-alive connection; the two
// servers take turns in rounds, and the ratio is of the medians of the rounds' medians.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>

#include "bench/bench_util.h"
#include "monitor/monitor.h"
#include "storage/store.h"
#include "web/app.h"
#include "web/server.h"

extern char** environ;

using namespace zozuv;

namespace {

constexpr int kTargets = 1000;
constexpr int kRequests = 200;  // per round
constexpr int kRounds = 5;

// Median wall time of kRequests GETs on one keep-alive connection, after a warm-up; NaN when
// a request fails. Each body is read whole and counted, not kept: the client's own memory
// handling is the same for both servers and not what is measured.
double medianLatency(int port, const std::string& path) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_keep_alive(true);
  for (int i = 0; i < 20; i++) cli.Get(path);
  std::vector<double> times;
  for (int i = 0; i < kRequests; i++) {
    std::size_t got = 0;
    auto t0 = std::chrono::steady_clock::now();
    auto res = cli.Get(path, [&got](const char*, size_t n) {
      got += n;
      return true;
    });
    auto t1 = std::chrono::steady_clock::now();
    if (!res || res->status != 200 || got == 0) {
      std::fprintf(stderr, "request to %s failed\n", path.c_str());
      return NAN;
    }
    times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return bench::median(times);
}

// The client runs in a process of its own, as a browser does: a client thread inside the
// server's process would share its memory map, so every unmapping of one would interrupt the
// other, which no real page causes. The child prints its median on standard output.
double medianLatencyApart(int port, const std::string& path) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return NAN;
  std::string portText = std::to_string(port);
  const char* argv[] = {"status_bench", "--client", portText.c_str(), path.c_str(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 1;
  if (rc == 0) ::waitpid(pid, &status, 0);
  if (rc != 0 || status != 0 || text.empty()) return NAN;
  return std::strtod(text.c_str(), nullptr);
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

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--client") {
    double m = medianLatency(std::atoi(argv[2]), argv[3]);
    std::printf("%.6f\n", m);
    return std::isnan(m) ? 1 : 0;
  }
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
  // What a probe cycle now does for the dashboard: its bookkeeping of 1,000 results, the
  // dashboard's text included (the probe itself answers at once, the disk writes count).
  mon.probe = [](const std::string&, int) { return 0.25; };
  std::vector<double> cycles;
  for (int i = 0; i < 5; i++) {
    auto t0 = std::chrono::steady_clock::now();
    mon.runCycle();
    cycles.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  // The share of the reply that is computing the dashboard itself.
  std::vector<double> compute;
  std::string text;
  for (int i = 0; i < 100; i++) {
    auto t0 = std::chrono::steady_clock::now();
    mon.StatusText(text);
    compute.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  App app(mon, "", true, [] {}, {});
  int port = 0;
  int fd = listenLoopback(port);
  if (fd < 0) return 1;
  std::thread serving([&] { (void)serveOn(app, fd); });
  waitForPort(port);
  std::string body, metrics;
  if (auto res = httplib::Client("127.0.0.1", port).Get("/api/status")) body = res->body;
  if (auto res = httplib::Client("127.0.0.1", port).Get("/metrics")) metrics = res->body;

  // nginx with the same bytes as a static file.
  std::string root = dir + "/nginx";
  std::filesystem::create_directories(root + "/logs");
  // nginx's worker runs as an unprivileged user when started by root: let it read the file.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                        std::filesystem::perms::others_exec);
  std::ofstream(root + "/status.json", std::ios::binary) << body;
  std::ofstream(root + "/metrics.txt", std::ios::binary) << metrics;
  int nport = bench::freePort();
  std::ofstream(root + "/nginx.conf") << fmt::format(
      "worker_processes 1; pid {0}/nginx.pid; error_log {0}/logs/error.log;\n"
      "events {{ worker_connections 64; }}\n"
      "http {{ access_log off; client_body_temp_path {0}; proxy_temp_path {0}; fastcgi_temp_path {0};"
      " uwsgi_temp_path {0}; scgi_temp_path {0};\n"
      " server {{ listen 127.0.0.1:{1}; root {0}; location / {{ default_type application/json; }} }} }}\n",
      root, nport);
  std::string conf = root + "/nginx.conf";
  const char* nginxArgv[] = {"nginx", "-p", root.c_str(), "-c", conf.c_str(), "-g", "daemon off;", nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "nginx", nullptr, nullptr, const_cast<char**>(nginxArgv), environ) != 0) pid = 0;
  if (pid) waitForPort(nport);

  // Rounds that take turns, so that the load of a shared machine falls on both alike.
  std::vector<double> ours, ref, oursMetrics, refMetrics;
  for (int r = 0; r < kRounds && pid; r++) {
    ours.push_back(medianLatencyApart(port, "/api/status"));
    ref.push_back(medianLatencyApart(nport, "/status.json"));
    oursMetrics.push_back(medianLatencyApart(port, "/metrics"));
    refMetrics.push_back(medianLatencyApart(nport, "/metrics.txt"));
  }
  if (pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  // A listening socket shut down ends the accept loop; serveOn closes it.
  ::shutdown(fd, SHUT_RDWR);
  serving.join();
  for (double v : ours) {
    if (std::isnan(v)) return 1;
  }
  for (double v : ref) {
    if (std::isnan(v)) return 1;
  }
  for (double v : oursMetrics) {
    if (std::isnan(v)) return 1;
  }
  if (ours.empty()) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }

  double o = bench::median(ours), n = bench::median(ref);
  std::printf("status reply (%d targets, %zu bytes): zozuv median %.3f ms (computing %.3f ms), nginx median %.3f ms, "
              "ratio %.2f (goal <= 3)\n",
              kTargets, body.size(), o, bench::median(compute), n, o / n);
  double om = bench::median(oursMetrics), nm = bench::median(refMetrics);
  std::printf("metrics reply (%d targets, %zu bytes): zozuv median %.3f ms, nginx median %.3f ms, ratio %.2f (goal <= 3)\n",
              kTargets, metrics.size(), om, nm, om / nm);
  std::printf("  probe cycle bookkeeping for %d targets, dashboard text included: median %.3f ms\n", kTargets,
              bench::median(cycles));
  return 0;
}
