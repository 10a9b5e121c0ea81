// POST "/api/scan/ip": parses the typed range, starts the scan as a job and answers with its
// id at once; the page then polls "/api/job".
#include <httplib.h>

#include "monitor/monitor.h"
#include "tools/ip_range.h"
#include "tools/ip_scan.h"
#include "web/app.h"
#include "web/routes.h"

namespace zozuv {

void addIpScanRoutes(App& app) {
  app.addAction("/api/scan/ip", [&app](const httplib::Request&, httplib::Response& res, const PostBody& b) -> Status {
    // Untrimmed here: the parser trims and removes spaces itself. Not a text: the empty range.
    auto it = b.obj.find("range");
    std::string range = it != b.obj.end() && it->is_string() ? it->get<std::string>() : std::string();
    auto addresses = parseIPRange(range);
    if (!addresses) return std::unexpected(addresses.error());
    std::int64_t total = static_cast<std::int64_t>(addresses->size());
    auto job = startIPScan(std::move(*addresses), static_cast<int>(app.monitor().Cfg().timeout_ms));
    writeJSON(res, 200, ojson{{"id", job->ID}, {"total", total}});
    return {};
  });
}

}  // namespace zozuv
