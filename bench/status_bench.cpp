// Median latency of "/api/status" and of "/metrics" with 1,000 targets of 300 recent samples
// each, against nginx serving static files with the same bytes on loopback in the same run.
// Goal: at most 3x for each.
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
#include "web/metrics_routes.h"
#include "web/http_server.h"

using namespace zozuv;

namespace {

constexpr int kTargets = 1000;
constexpr int kRequests = 400;

// Median wall time of kRequests GETs on one keep-alive connection, after a warm-up; NaN when
// a request fails (the caller still stops what it started).
double medianLatency(int port, const std::string& path, std::string* body, const httplib::Headers& headers = {}) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_keep_alive(true);
  cli.set_decompress(false);
  for (int i = 0; i < 20; i++) cli.Get(path, headers);
  std::vector<double> times;
  for (int i = 0; i < kRequests; i++) {
    auto t0 = std::chrono::steady_clock::now();
    auto res = cli.Get(path, headers);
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
  // A few probe cycles, so that targets have a state and counters as in a running program:
  // every seventh target stops answering and goes down.
  mon.probe = [](const std::string& host, int) {
    return std::hash<std::string>{}(host) % 7 == 0 ? NAN : 0.5 + static_cast<double>(host.size() % 5) * 0.25;
  };
  for (int i = 0; i < 4; i++) mon.runCycle();
  // The share of each reply that is computing it.
  auto computeTime = [](auto make) {
    std::vector<double> times;
    for (int i = 0; i < 100; i++) {
      auto t0 = std::chrono::steady_clock::now();
      std::string text = make();
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return bench::median(times);
  };
  double compute = computeTime([&] { return mon.StatusText(); });
  double computeMetrics = computeTime([&] { return metricsText(mon.Metrics()); });
  App app(mon, "", true, [] {}, {});
  HttpServer srv;  // the program's own server, as start-up serves it
  app.install(srv);
  int port = bench::freePort();
  std::thread serving([&] { srv.listen("127.0.0.1", port); });
  waitForPort(port);
  std::string body, metrics;
  double ours = medianLatency(port, "/api/status", &body);
  double oursMetrics = medianLatency(port, "/metrics", &metrics);
  // Prometheus asks for gzip, which the server then spends on every scrape.
  std::string gzipped;
  double cpu0 = bench::cpuSeconds(RUSAGE_SELF);
  double oursGzip = medianLatency(port, "/metrics", &gzipped, {{"Accept-Encoding", "gzip"}});
  double gzipCpu = (bench::cpuSeconds(RUSAGE_SELF) - cpu0) * 1000 / (kRequests + 20);
  srv.stop();
  serving.join();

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
  pid_t pid = fork();
  if (pid == 0) {
    execlp("nginx", "nginx", "-p", root.c_str(), "-c", (root + "/nginx.conf").c_str(), "-g", "daemon off;", nullptr);
    _exit(127);
  }
  waitForPort(nport);
  double ref = medianLatency(nport, "/status.json", nullptr);
  double refMetrics = medianLatency(nport, "/metrics.txt", nullptr);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  if (std::isnan(ours) || std::isnan(ref) || std::isnan(oursMetrics) || std::isnan(refMetrics)) return 1;

  std::printf("status reply (%d targets, %zu bytes): zozuv median %.3f ms (computing %.3f ms), nginx median %.3f ms, "
              "ratio %.2f (goal <= 3)\n",
              kTargets, body.size(), ours, compute, ref, ours / ref);
  std::printf("metrics reply (%d targets, %zu bytes): zozuv median %.3f ms (computing %.3f ms), nginx median %.3f ms, "
              "ratio %.2f (goal <= 3)\n",
              kTargets, metrics.size(), oursMetrics, computeMetrics, refMetrics, oursMetrics / refMetrics);
  std::printf("metrics reply gzipped as Prometheus asks (%zu bytes): zozuv median %.3f ms, %.3f ms of CPU per reply\n",
              gzipped.size(), oursGzip, gzipCpu);
  return 0;
}
