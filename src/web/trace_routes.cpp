// POST "/api/trace": cleans the host, reads the hop limit, starts the route trace as a job and
// answers at once with its id and hop count; the page then polls "/api/job" every second.
#include <httplib.h>

#include "jobs/job.h"
#include "monitor/monitor.h"
#include "tools/trace.h"
#include "web/app.h"
#include "web/routes.h"

namespace zozuv {
void addTraceRoutes(App& app) {
  app.addAction("/api/trace", [&app](const httplib::Request&, httplib::Response& reply, const PostBody& b) -> Status {
    auto host = cleanHost(textOf(b.obj, "host"));
    if (!host) return std::unexpected(host.error());
    auto member = b.obj.find("max_hops");
    int hops = traceHopLimit(member == b.obj.end() ? toNumber(json()) : toNumber(*member));
    auto job = startTrace(*host, hops, static_cast<int>(app.monitor().Cfg().timeout_ms));
    if (!job) return std::unexpected(job.error());
    // The job's Total as it was made: its first round may already have cut it.
    writeJSON(reply, 200, ojson{{"id", (*job)->ID}, {"total", hops}});
    return {};
  });
}

}  // namespace zozuv
