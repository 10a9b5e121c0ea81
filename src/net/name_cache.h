#pragma once
// The process-wide name cache behind resolve4. Its lock is held for a map access only, never
// during a lookup; two callers that miss at once may both look the name up, the later wins.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "net/resolver.h"

namespace zozuv {

struct Resolved {
  std::optional<std::uint32_t> addr;  // IPv4 address in host byte order
  bool v6only = false;
  bool ok = false;
  std::optional<IpAddress> addr6;  // when v6only: the first IPv6 address
};
// IPv4 literals (also IPv4-mapped IPv6) answer at once; names go through a cache kept
// 60 s after a good lookup and 10 s after a failed one.
Resolved resolve4(const std::string& host);


struct dnsEntry {
  std::optional<std::uint32_t> addr;  // the first IPv4 address of the answer
  bool v6 = false;                    // addresses, but none of them IPv4
  std::chrono::steady_clock::time_point exp;
  std::optional<IpAddress> addr6;     // when v6: the first IPv6 address of the answer
};

class NameCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Lookup = std::function<dnsEntry(const std::string& name)>;  // exp left unset
  using Now = std::function<Clock::time_point()>;

  // A good answer is kept 60 s, a failed one (no address, unknown, too slow) 10 s.
  static constexpr std::chrono::seconds kKeepFound{60}, kKeepFailed{10};

  explicit NameCache(Lookup lookup, Now now = [] { return Clock::now(); })
      : lookup_(std::move(lookup)), now_(std::move(now)) {}

  // name is not an address literal.
  Resolved resolve(const std::string& name);

 private:
  Lookup lookup_;
  Now now_;
  std::mutex mu_;
  std::unordered_map<std::string, dnsEntry> entries_;
};

// An IPv4 literal, or an IPv4-mapped IPv6 literal, gives its address; another IPv6 literal
// gives v6only and itself as addr6; none when host is not an address literal.
std::optional<Resolved> resolveLiteral(const std::string& host);

// Asks the resolver for addresses of both families, waiting at most `limit`: the first IPv4
// address of the answer, or v6 and the first IPv6 one when it has only IPv6 ones; an empty
// entry on any failure.
dnsEntry lookupHost(const std::string& name, std::chrono::milliseconds limit,
                    const Resolver& resolver = systemResolver());

}  // namespace zozuv
