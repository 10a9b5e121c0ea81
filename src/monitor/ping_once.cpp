// pingOnce: name cache, then the shared ICMP engine of the address's family, else the ping
// command.
#include <cmath>
#include <cstring>

#include "net/icmp.h"
#include "net/name_cache.h"
#include "monitor/ping.h"

namespace zozuv {

double pingOnce(const std::string& host, int timeoutMs) {
  Resolved r = resolve4(host);
  if (!r.ok) return NAN;
  EchoResult reply;
  if (r.addr) {
    IcmpEngine* engine = sharedIcmpEngine();
    if (!engine) return pingExec(host, timeoutMs);
    reply = engine->echo(*r.addr, timeoutMs);
  } else {
    IcmpEngine* engine = r.addr6 ? sharedIcmp6Engine() : nullptr;
    if (!engine) return pingExec(host, timeoutMs);
    Ip6 to;
    std::memcpy(to.data(), r.addr6->bytes().data(), to.size());
    reply = engine->echo6(to, timeoutMs);
  }
  if (reply.status != EchoStatus::success) return NAN;
  // Microseconds kept as thousandths of a ms: a LAN host answers in well under 1 ms.
  return static_cast<double>(reply.rttUs) / 1000.0;
}

}  // namespace zozuv
