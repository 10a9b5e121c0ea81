#include "tools/device_probe.h"

#include <functional>
#include <system_error>
#include <mutex>
#include <thread>
#include <vector>

#include "net/tcp.h"
#include "tools/classify.h"
#include "tools/mdns.h"
#include "tools/netbios.h"
#include "tools/snmp.h"
#include "tools/udp_probe.h"

namespace zozuv {

bool tcpOpen(const IpAddress& addr, std::uint16_t port) {
  auto r = tcpConnect(addr, port, kTcpOpenTimeout);
  return r && *r == TcpState::open;
}

devInfo probeDevice(const std::string& address, const CancelSignal& signal, const Resolver& resolver) {
  devInfo dev;
  for (int p : kDevicePorts) dev.ports[p] = false;
  auto parsed = IpAddress::parse(address);
  if (!parsed) return dev;
  const IpAddress addr = *parsed;
  std::mutex mu;

  std::vector<std::function<void()>> probes = {
      [&] {
        NetbiosInfo nb = netbiosInfo(addr);
        std::lock_guard lock(mu);
        dev.nbName = std::move(nb.name);
        dev.nbGroup = std::move(nb.group);
        dev.nbMAC = std::move(nb.mac);
      },
      [&] {
        SnmpSys sys = snmpSys(addr);
        std::lock_guard lock(mu);
        dev.snmpName = std::move(sys.name);
        dev.snmpDescr = std::move(sys.descr);
      },
      [&] {
        std::string name = mdnsName(addr);
        std::lock_guard lock(mu);
        dev.mdns = std::move(name);
      },
      [&] {
        auto names = resolver.reverse(addr, kReverseLookupLimit);
        if (!names || names->empty()) return;
        std::string name = names->front();
        if (!name.empty() && name.back() == '.') name.pop_back();
        if (name == addr.text()) return;
        std::lock_guard lock(mu);
        dev.dns = std::move(name);
      },
      [&] {
        bool sip = udpCheck(addr.text(), 5060, kSipTimeout, signal) == 1;
        std::lock_guard lock(mu);
        dev.sip = sip;
      },
  };
  for (int p : kDevicePorts) {
    probes.push_back([&, p] {
      bool open = tcpOpen(addr, static_cast<std::uint16_t>(p));
      std::lock_guard lock(mu);
      dev.ports[p] = open;
    });
  }
  {
    std::vector<std::jthread> running;
    running.reserve(probes.size());
    for (auto& probe : probes) {
      try {
        running.emplace_back(probe);
      } catch (const std::system_error&) {
        probe();  // no thread to be had: ask on this one, later than the rest but still asked
      }
    }
  }  // joined here
  return dev;
}

}  // namespace zozuv
