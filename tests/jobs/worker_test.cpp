#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/log.h"
#include "jobs/worker.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zozuv {
namespace {

std::string statusOf(const std::shared_ptr<Job>& job) {
  std::lock_guard lock(job->mu);
  return job->status;
}

TEST(StartWorker, RunsTheWorkOnATaskOfItsOwn) {
  auto job = newJob("backup", 1);
  std::promise<std::thread::id> ran;
  startWorker(job, [&ran, job] {
    ran.set_value(std::this_thread::get_id());
    job->settle(Result<json>(json{{"file", "x"}}));
  });
  auto worker = ran.get_future().get();
  EXPECT_NE(worker, std::this_thread::get_id());
  ASSERT_TRUE(waitUntil([&] { return statusOf(job) == "done"; }));
}

TEST(StartWorker, AnEscapingExceptionEndsTheJobInErrorWithALogLine) {
  TempDir dir;
  ASSERT_TRUE(setLogFile(dir / "zozuv.log"));
  auto job = newJob("restore", 1);
  startWorker(job, [] { throw std::runtime_error("disk on fire"); });
  ASSERT_TRUE(waitUntil([&] { return statusOf(job) == "error"; }));
  {
    std::lock_guard lock(job->mu);
    EXPECT_FALSE(job->err.empty());
  }
  std::string log = slurp(dir.path() / "zozuv.log");
  EXPECT_NE(log.find("job " + job->ID + " (restore): worker failed: disk on fire"), std::string::npos) << log;

  auto other = newJob("import", 1);
  startWorker(other, [] { throw 7; });
  ASSERT_TRUE(waitUntil([&] { return statusOf(other) == "error"; }));
}

}  // namespace
}  // namespace zozuv
