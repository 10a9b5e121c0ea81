// The MultiPing upload: a workspace is imported at once and answered with its summary; a data
// file is read at once (its reader's errors go back to the page) and imported by a job.
#include <httplib.h>

#include <algorithm>
#include <memory>

#include "importers/mpdata.h"
#include "importers/multiping_import.h"
#include "importers/mws.h"
#include "jobs/job.h"
#include "jobs/worker.h"
#include "monitor/monitor.h"
#include "web/app.h"
#include "web/routes.h"

namespace zozuv {
namespace {

constexpr std::uint64_t kMaxImport = 1073741824ull;  // 1 GiB; exactly this much is accepted
constexpr std::string_view kDataSignature = "MultiPing Sample File";

Status importFile(Monitor& mon, httplib::Response& res, const BodyReader& body) {
  auto bytes = body(kMaxImport);
  if (!bytes) {
    if (bytes.error().text == kBodyTooLong) return fail("فایل بیش از حد بزرگ است");
    return fail("دریافت فایل ممکن نشد");
  }
  if (bytes->empty()) return fail("فایل خالی است");

  // A data file carries its signature wholly within the first 64 bytes.
  if (std::string_view(*bytes).substr(0, 64).find(kDataSignature) == std::string_view::npos) {
    auto file = parseMWS(*bytes);
    if (!file) return fail("این فایل شناخته نشد. فایل .mws یا .mpdata برنامه MultiPing را انتخاب کنید");
    ojson result = ImportMWS(mon, *file);
    result["kind"] = "mws";
    writeJSON(res, 200, result);
    return {};
  }

  auto parsed = parseMPData(*bytes);
  if (!parsed) return std::unexpected(parsed.error());
  // The upload is not needed any more; only what was read from it goes on to the job.
  std::string().swap(*bytes);
  auto data = std::make_shared<const mpData>(std::move(*parsed));
  auto [from, to] = std::minmax_element(data->Times.begin(), data->Times.end());
  ojson reply = ojson::object();
  reply["kind"] = "mpdata";
  auto hosts = static_cast<std::int64_t>(data->Hosts.size());
  auto job = newJob("import", hosts);
  reply["job"] = job->ID;
  reply["hosts"] = hosts;
  reply["from"] = *from;
  reply["to"] = *to;
  startWorker(job, [&mon, job, data] {
    auto result = ImportMPData(mon, *data, [&job](std::int64_t position, std::int64_t) {
      std::lock_guard lock(job->mu);
      job->done = position;
    });
    job->settle(result ? Result<json>(json(*result)) : std::unexpected(result.error()));
  });
  writeJSON(res, 200, reply);
  return {};
}

}  // namespace

void addMultiPingRoutes(App& app) {
  Monitor& mon = app.monitor();
  app.addUpload("/api/import", [&mon](const httplib::Request&, httplib::Response& res, const BodyReader& body) {
    return importFile(mon, res, body);
  });
}

}  // namespace zozuv
