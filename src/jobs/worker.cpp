#include "jobs/worker.h"

#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "common/log.h"

namespace zozuv {
namespace {

constexpr const char* kMsgWorkerFailed = "کار در پس‌زمینه انجام نشد";

void endInError(const std::shared_ptr<Job>& job, const std::string& why) {
  logLine("job " + job->ID + " (" + job->Kind + "): " + why);
  job->settle(std::unexpected(Error{kMsgWorkerFailed}));
}

}  // namespace

void startWorker(const std::shared_ptr<Job>& job, std::function<void()> work) {
  auto guarded = [job, work = std::move(work)] {
    try {
      work();
    } catch (const std::exception& e) {
      endInError(job, std::string("worker failed: ") + e.what());
    } catch (...) {
      endInError(job, "worker failed");
    }
  };
  try {
    std::thread(std::move(guarded)).detach();
  } catch (const std::system_error& e) {
    endInError(job, std::string("worker could not start: ") + e.what());
  }
}

}  // namespace zozuv
