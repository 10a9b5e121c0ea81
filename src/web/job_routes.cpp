// The two routes of the job registry: the read-out that the page polls and cancellation.
#include <httplib.h>

#include "jobs/job.h"
#include "web/app.h"
#include "web/routes.h"

namespace zozuv {
namespace {

constexpr const char* kMsgJobGone = "این اسکن دیگر در دسترس نیست";

}  // namespace

void addJobRoutes(App& app) {
  app.addRead("/api/job", [](const httplib::Request& req, httplib::Response& res) -> Status {
    // No id is the empty id, which names no job.
    auto job = getJob(req.has_param("id") ? req.get_param_value("id") : std::string());
    if (!job) return fail(kMsgJobGone);
    writeJSON(res, 200, job->Dict());
    return {};
  });

  app.addAction("/api/job/cancel", [](const httplib::Request&, httplib::Response& res, const PostBody& b) -> Status {
    // Cancelling an unknown or finished job is harmless; the reply is the same.
    if (auto job = getJob(textOf(b.obj, "id"))) job->stop();
    writeJSON(res, 200, json{{"ok", true}});
    return {};
  });
}

}  // namespace zozuv
