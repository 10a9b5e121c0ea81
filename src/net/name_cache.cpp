#include "net/name_cache.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

namespace zozuv {
namespace {

std::optional<std::uint32_t> v4Of(const in6_addr& a) {
  if (!IN6_IS_ADDR_V4MAPPED(&a)) return std::nullopt;
  std::uint32_t v;
  std::memcpy(&v, a.s6_addr + 12, 4);
  return ntohl(v);
}

Resolved answerOf(const dnsEntry& e) { return {e.addr, e.v6, e.addr.has_value() || e.v6}; }

}  // namespace

Resolved NameCache::resolve(const std::string& name) {
  std::string key = name;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return Resolved{ntohl(a4.s_addr), false, true};
  in6_addr a6;
  if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
    if (auto v4 = v4Of(a6)) return Resolved{*v4, false, true};
    return Resolved{std::nullopt, true, true};
  }
  return std::nullopt;
}

dnsEntry lookupWithin(std::function<dnsEntry()> lookup, std::chrono::milliseconds limit) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    dnsEntry answer;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, lookup = std::move(lookup)] {
      dnsEntry answer = lookup();
      std::lock_guard lock(shared->mu);
      shared->answer = answer;
      shared->done = true;
      shared->cv.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    return {};
  }
  std::unique_lock lock(shared->mu);
  if (!shared->cv.wait_for(lock, limit, [&] { return shared->done; })) return {};
  return shared->answer;
}

dnsEntry lookupHost(const std::string& name, std::chrono::milliseconds limit) {
  return lookupWithin([name] {
    dnsEntry answer;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address
    addrinfo* list = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return answer;
    bool any = false;
    for (addrinfo* ai = list; ai && !answer.addr; ai = ai->ai_next) {
      if (ai->ai_family == AF_INET) {
        answer.addr = ntohl(reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
      } else if (ai->ai_family == AF_INET6) {
        answer.addr = v4Of(reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr);
      } else {
        continue;
      }
      any = true;
    }
    answer.v6 = any && !answer.addr;
    freeaddrinfo(list);
    return answer;
  }, limit);
}

Resolved resolve4(const std::string& host) {
  if (auto literal = resolveLiteral(host)) return *literal;
  // Never destroyed: lookups still running on their threads may outlive static destruction.
  static NameCache* cache = new NameCache([](const std::string& name) {
    return lookupHost(name, std::chrono::seconds(2));
  });
  return cache->resolve(host);
}

}  // namespace zozuv
