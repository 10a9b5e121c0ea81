#pragma once
// Runs one probe per host with at most `slots` probes in flight; result i belongs to host i
// (NaN = no reply). The calling thread takes part, so n hosts cost at most slots - 1 threads.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zozuv {

using ProbeFn = std::function<double(const std::string& host, int timeoutMs)>;

std::vector<float> probeAll(const std::vector<std::string>& hosts, int timeoutMs, const ProbeFn& probe,
                            std::size_t slots = 64);

}  // namespace zozuv
