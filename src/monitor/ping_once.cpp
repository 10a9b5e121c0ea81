// pingOnce: name cache, then the shared ICMP engine of the address's family, else the ping
// command.
#include <cmath>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>

#include "net/echo_table.h"
#include "net/icmp.h"
#include "net/name_cache.h"
#include "monitor/ping.h"

namespace zozuv {

namespace {

// Microseconds kept as thousandths of a ms: a LAN host answers in well under 1 ms.
double rttOf(const EchoResult& reply) {
  return reply.status == EchoStatus::success ? static_cast<double>(reply.rttUs) / 1000.0 : NAN;
}

Ip6 bytesOf(const IpAddress& a) {
  Ip6 out;
  std::memcpy(out.data(), a.bytes().data(), out.size());
  return out;
}

}  // namespace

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
    reply = engine->echo6(bytesOf(*r.addr6), timeoutMs);
  }
  return rttOf(reply);
}

std::vector<float> pingMany(const std::vector<std::string>& hosts, int timeoutMs, ProbeSlots& slots) {
  std::vector<float> results(hosts.size(), NAN);
  // Per family: the hosts' places and addresses. The rest go to the ping command.
  struct Family {
    IcmpEngine* engine;
    std::vector<std::size_t> at;
    std::vector<Ip6> addrs;
  };
  Family v4{sharedIcmpEngine(), {}, {}}, v6{nullptr, {}, {}};
  std::vector<std::size_t> byCommand;
  std::vector<std::string> commandHosts;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    Resolved r = resolve4(hosts[i]);
    if (!r.ok) continue;  // no address: lost
    if (r.addr && v4.engine) {
      v4.at.push_back(i);
      v4.addrs.push_back(EchoTable::mapped(*r.addr));
      continue;
    }
    if (!r.addr && r.addr6) {
      if (!v6.engine) v6.engine = sharedIcmp6Engine();
      if (v6.engine) {
        v6.at.push_back(i);
        v6.addrs.push_back(bytesOf(*r.addr6));
        continue;
      }
    }
    byCommand.push_back(i);
    commandHosts.push_back(hosts[i]);
  }

  // Both families and the ping commands are out at the same time: the calling thread waits
  // for one part, a helper for each other part that has hosts (or this thread after its own,
  // when no helper can start).
  auto echoes = [&](Family& f) {
    std::vector<EchoResult> replies = f.engine->echoMany(f.addrs, timeoutMs);
    for (std::size_t k = 0; k < replies.size(); ++k) results[f.at[k]] = static_cast<float>(rttOf(replies[k]));
  };
  std::vector<float> byCommandResults;
  std::vector<std::function<void()>> parts;
  if (!v4.addrs.empty()) parts.emplace_back([&] { echoes(v4); });
  if (!v6.addrs.empty()) parts.emplace_back([&] { echoes(v6); });
  if (!commandHosts.empty()) {
    parts.emplace_back([&] { byCommandResults = slots.run(commandHosts, timeoutMs, pingExec); });
  }
  std::vector<std::jthread> helpers;
  std::vector<std::function<void()>*> here;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) {
      try {
        helpers.emplace_back(parts[k]);
        continue;
      } catch (const std::system_error&) {
      }
    }
    here.push_back(&parts[k]);
  }
  for (auto* part : here) (*part)();
  helpers.clear();  // joins them
  for (std::size_t k = 0; k < byCommandResults.size(); ++k) results[byCommand[k]] = byCommandResults[k];
  return results;
}

}  // namespace zozuv
