// pingOnce: name cache, then the shared ICMP engine, else the ping command.
#include <cmath>

#include "net/icmp.h"
#include "net/name_cache.h"
#include "monitor/ping.h"

namespace zozuv {

double pingOnce(const std::string& host, int timeoutMs) {
  Resolved r = resolve4(host);
  if (!r.ok) return NAN;
  if (r.v6only || !r.addr) return pingExec(host, timeoutMs);
  IcmpEngine* engine = sharedIcmpEngine();
  if (!engine) return pingExec(host, timeoutMs);
  EchoResult reply = engine->echo(*r.addr, timeoutMs);
  if (reply.status != EchoStatus::success) return NAN;
  // Microseconds kept as thousandths of a ms: a LAN host answers in well under 1 ms.
  return static_cast<double>(reply.rttUs) / 1000.0;
}

}  // namespace zozuv
