#pragma once
// The one way a job's worker starts. A worker that cannot get a task of its own, or that lets
// an exception escape, ends its job as "error" with a log line: a job left "running" would be
// polled by the page for ever.
#include <functional>
#include <memory>

#include "jobs/job.h"

namespace zozuv {

// Runs work() on a task of its own, detached; the job is ended as described above when the
// task cannot start or work() throws. Ending the job otherwise is work()'s own business.
void startWorker(const std::shared_ptr<Job>& job, std::function<void()> work);

}  // namespace zozuv
