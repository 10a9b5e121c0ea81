#pragma once
// The port scan of one host: TCP ports by connecting (200 at once, 800 ms each), UDP ports by
// the service probes of udp_probe.h (64 at once), both parts side by side. Open ports go into
// the job's `ports`; its `info` counts the ports of each protocol and the closed and silent
// UDP ones; `done` counts the ports finished.
#include <memory>
#include <string>
#include <vector>

#include "jobs/job.h"

namespace zozuv {

// The worker of a "port" job; `host` is an IP address literal. Ends with the job's finish():
// "done", or "cancelled" once the job was stopped (the UDP part then starts no further probe,
// and TCP ports not yet tried are counted as done without a connect).
void runPortScan(const std::shared_ptr<Job>& job, const std::string& host, const std::vector<int>& tcp,
                 const std::vector<int>& udp);

}  // namespace zozuv
