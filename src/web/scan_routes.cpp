// The start routes of the network scans: each checks its body, starts a job and answers at once
// with the job's id and size; the page then polls the job route.
#include <httplib.h>

#include <chrono>

#include <fmt/format.h>

#include "jobs/job.h"
#include "jobs/worker.h"
#include "monitor/monitor.h"
#include "net/ip_address.h"
#include "net/resolver.h"
#include "tools/port_list.h"
#include "tools/port_scan.h"
#include "web/app.h"
#include "web/routes.h"

namespace zozuv {
namespace {

// A name typed for a scan gets this long to resolve; the request waits for it.
constexpr std::chrono::seconds kResolveLimit{5};

// The address to scan: an address literal as it is, else the first IPv4 address of the name
// (an IPv4-mapped one in dotted form), else its first address.
Result<std::string> scanAddress(const std::string& host) {
  if (auto literal = IpAddress::parse(host)) return literal->text();
  auto found = systemResolver().lookup(host, kResolveLimit);
  if (!found || found->empty()) return fail(fmt::format("نام «{}» پیدا نشد", host));
  for (const IpAddress& a : *found) {
    if (auto v4 = a.ipv4()) return IpAddress::v4(*v4).text();
  }
  return found->front().text();
}

}  // namespace

void addScanRoutes(App& app) {
  app.addAction("/api/scan/port", [](const httplib::Request&, httplib::Response& res, const PostBody& b) -> Status {
    auto host = cleanHost(textOf(b.obj, "host"));
    if (!host) return std::unexpected(host.error());
    std::string ports = textOf(b.obj, "ports");
    std::string proto = textOf(b.obj, "proto");
    std::vector<int> tcp, udp;
    if (proto != "udp") {
      auto list = parsePorts(ports, false);
      if (!list) return std::unexpected(list.error());
      tcp = std::move(*list);
    }
    if (proto == "udp" || proto == "both") {
      auto list = parsePorts(ports, true);
      if (!list) return std::unexpected(list.error());
      udp = std::move(*list);
    }
    auto address = scanAddress(*host);
    if (!address) return std::unexpected(address.error());

    auto total = static_cast<std::int64_t>(tcp.size() + udp.size());
    auto job = newJob("port", total);
    startWorker(job, [job, address = *address, tcp = std::move(tcp), udp = std::move(udp)] {
      runPortScan(job, address, tcp, udp);
    });
    writeJSON(res, 200, ojson{{"id", job->ID}, {"total", total}});
    return {};
  });
}

}  // namespace zozuv
