#pragma once
// One ICMP echo: did the host answer within the time-out, and after how many ms?
// A lost probe is NaN, never an error. The system calls live in icmp_linux.cpp behind
// icmp.h, so another platform adds a file instead of #ifdefs.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace zozuv {

// Round-trip time in ms, or NaN for no reply. Resolves through the name cache first.
double pingOnce(const std::string& host, int timeoutMs);

// The system's ping command, read by parsePingOutput (for IPv6-only hosts, or when no ICMP
// socket can be had).
double pingExec(const std::string& host, int timeoutMs);

// The time of the first line that holds "ttl" and "=12.3 ms" or "<1 ms"; NaN when none.
double parsePingOutput(std::string_view text);

struct Resolved {
  std::optional<std::uint32_t> addr;  // IPv4 address in host byte order
  bool v6only = false;
  bool ok = false;
};
// IPv4 literals (also IPv4-mapped IPv6) answer at once; names go through a cache kept
// 60 s after a good lookup and 10 s after a failed one.
Resolved resolve4(const std::string& host);

struct CommandOutput {
  std::string out;              // standard output collected, also after a kill
  std::optional<Error> error;   // start failure, non-zero exit ("exit status N") or "timeout"
};
// Runs argv[0] with the given arguments (no shell), standard output collected, standard error
// dropped; killed and reaped when the limit passes.
CommandOutput runWithTimeout(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// The 32 payload bytes every echo request of the program carries.
std::string_view echoPayload();

}  // namespace zozuv
