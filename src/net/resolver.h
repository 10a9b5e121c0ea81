#pragma once
// Forward and reverse name look-ups whose time limit is kept: the DNS exchange runs on the
// caller's thread over c-ares and is abandoned at the deadline, unlike getaddrinfo, which
// cannot be cut. The hosts file and the servers and search domains of /etc/resolv.conf are
// read afresh for every look-up, as the system resolver would. A Resolver holds only its
// options; any number of threads may look up through one at once.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "net/ip_address.h"

namespace zozuv {

struct ResolverOptions {
  // DNS servers to ask instead of those of /etc/resolv.conf, comma separated, each an address
  // with an optional port: "127.0.0.53:5353", "[::1]:53". Empty: the system's.
  std::string servers;
};

class Resolver {
 public:
  // The texts of the two failures callers may want to tell apart.
  static constexpr std::string_view kTimeout = "timeout";
  static constexpr std::string_view kNotFound = "name not found";

  explicit Resolver(ResolverOptions options = {}) : options_(std::move(options)) {}

  // The addresses of a name (A and AAAA), the IPv4 ones first (IPv4-mapped IPv6 counting as
  // IPv4), each group in the answer's order, no address twice. An address literal answers
  // itself. Fails with kNotFound when the name is unknown or has no address, kTimeout when no
  // answer came within `limit`, else with the resolver's own reason.
  Result<std::vector<IpAddress>> lookup(const std::string& name, std::chrono::milliseconds limit) const;

  // The names of an address (PTR), the first being the one to show; no trailing ".". Fails
  // as lookup does.
  Result<std::vector<std::string>> reverse(const IpAddress& addr, std::chrono::milliseconds limit) const;

 private:
  ResolverOptions options_;
};

// The resolver with the system's configuration.
const Resolver& systemResolver();

}  // namespace zozuv
