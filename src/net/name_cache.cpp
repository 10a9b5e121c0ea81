#include "net/name_cache.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cctype>
#include <cstring>

#include "common/text.h"

namespace zozuv {
namespace {

std::optional<std::uint32_t> v4Of(const in6_addr& a) {
  if (!IN6_IS_ADDR_V4MAPPED(&a)) return std::nullopt;
  std::uint32_t v;
  std::memcpy(&v, a.s6_addr + 12, 4);
  return ntohl(v);
}

Resolved answerOf(const dnsEntry& e) { return {e.addr, e.v6, e.addr.has_value() || e.v6, e.addr6}; }

}  // namespace

Resolved NameCache::resolve(const std::string& name) {
  std::string key = asciiLower(name);
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it != entries_.end() && now_() < it->second.exp) return answerOf(it->second);
  }
  dnsEntry e = lookup_(key);
  bool found = e.addr.has_value() || e.v6;
  e.exp = now_() + (found ? std::chrono::duration_cast<Clock::duration>(kKeepFound)
                          : std::chrono::duration_cast<Clock::duration>(kKeepFailed));
  std::lock_guard lock(mu_);
  entries_[key] = e;
  return answerOf(e);
}

std::optional<Resolved> resolveLiteral(const std::string& host) {
  in_addr a4;
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return Resolved{ntohl(a4.s_addr), false, true, std::nullopt};
  in6_addr a6;
  if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
    if (auto v4 = v4Of(a6)) return Resolved{*v4, false, true, std::nullopt};
    std::array<std::uint8_t, 16> bytes;
    std::memcpy(bytes.data(), a6.s6_addr, 16);
    return Resolved{std::nullopt, true, true, IpAddress::v6(bytes)};
  }
  return std::nullopt;
}

dnsEntry lookupHost(const std::string& name, std::chrono::milliseconds limit, const Resolver& resolver) {
  dnsEntry answer;
  auto addrs = resolver.lookup(name, limit);
  if (!addrs) return answer;
  for (const IpAddress& a : *addrs) {
    if ((answer.addr = a.ipv4())) break;
  }
  answer.v6 = !answer.addr && !addrs->empty();
  if (answer.v6) answer.addr6 = addrs->front();
  return answer;
}

Resolved resolve4(const std::string& host) {
  if (auto literal = resolveLiteral(host)) return *literal;
  // Never destroyed: probe threads may still resolve during static destruction.
  static NameCache* cache = new NameCache([](const std::string& name) {
    return lookupHost(name, std::chrono::seconds(2));
  });
  return cache->resolve(host);
}

}  // namespace zozuv
