#pragma once
// A chain of two routers for route-trace tests, each piece a network namespace of the test's
// own:
//
//   host 198.18.71.1 -- .71.2 r1 .72.1 -- .72.2 r2 .73.1 -- .73.2 target .73.3
//
// and the same in IPv6, 2001:db8:71::1 for 198.18.71.1 and so on. r2 routes 198.18.79.0/24
// (2001:db8:79::/64) as unreachable and drops 198.18.78.0/24 (2001:db8:78::/64) without a
// word; the target refuses echo requests to its second address .73.3 (2001:db8:73::3) with
// host-unreachable (address-unreachable). No ICMP or ICMPv6 error is
// rate-limited inside the chain (the kernel's own budget for unreachable routes is a setting of
// the whole machine: 5 answers at once, then 1 a second per sender). The host namespace lets
// every group open datagram ICMP sockets. Tests probe from inside the host namespace, so
// nothing touches this machine's own. Names carry a tag and the process id; what a killed run
// with the same id left behind is removed first. Needs root.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <fmt/format.h>

#include "support/netns.h"

namespace zozuv {

class RouterChain {
 public:
  static constexpr const char* kHostAddress = "198.18.71.1";
  static constexpr const char* kR1 = "198.18.71.2";         // r1 on the host's side
  static constexpr const char* kR1Far = "198.18.72.1";      // r1 on r2's side
  static constexpr const char* kR2 = "198.18.72.2";         // r2 on r1's side
  static constexpr const char* kTarget = "198.18.73.2";
  static constexpr const char* kRefusing = "198.18.73.3";   // the target's address that refuses
  static constexpr const char* kUnreachable = "198.18.79.5";
  static constexpr const char* kSilent = "198.18.78.5";

  // The addresses of one family.
  struct Addresses {
    const char *host, *r1, *r1Far, *r2, *target, *refusing, *unreachable, *silent;
  };
  static constexpr Addresses kV4{kHostAddress, kR1, kR1Far, kR2, kTarget, kRefusing, kUnreachable, kSilent};
  static constexpr Addresses kV6{"2001:db8:71::1", "2001:db8:71::2", "2001:db8:72::1", "2001:db8:72::2",
                                 "2001:db8:73::2", "2001:db8:73::3", "2001:db8:79::5", "2001:db8:78::5"};

  explicit RouterChain(const std::string& tag) : prefix_(fmt::format("{}{}", tag, ::getpid())) {
    remove();
    std::string setup = fmt::format(
        "set -e\n"
        "for n in {h} {r1} {r2} {t}; do ip netns add $n; ip -n $n link set lo up; done\n"
        "ip -n {h} link add e0 type veth peer name e0 netns {r1}\n"
        "ip -n {r1} link add e1 type veth peer name e0 netns {r2}\n"
        "ip -n {r2} link add e1 type veth peer name e0 netns {t}\n"
        "ip -n {h} addr add 198.18.71.1/24 dev e0\n"
        "ip -n {r1} addr add 198.18.71.2/24 dev e0\n"
        "ip -n {r1} addr add 198.18.72.1/24 dev e1\n"
        "ip -n {r2} addr add 198.18.72.2/24 dev e0\n"
        "ip -n {r2} addr add 198.18.73.1/24 dev e1\n"
        "ip -n {t} addr add 198.18.73.2/24 dev e0\n"
        "ip -n {t} addr add 198.18.73.3/24 dev e0\n"
        "ip -n {h} addr add 2001:db8:71::1/64 dev e0 nodad\n"
        "ip -n {r1} addr add 2001:db8:71::2/64 dev e0 nodad\n"
        "ip -n {r1} addr add 2001:db8:72::1/64 dev e1 nodad\n"
        "ip -n {r2} addr add 2001:db8:72::2/64 dev e0 nodad\n"
        "ip -n {r2} addr add 2001:db8:73::1/64 dev e1 nodad\n"
        "ip -n {t} addr add 2001:db8:73::2/64 dev e0 nodad\n"
        "ip -n {t} addr add 2001:db8:73::3/64 dev e0 nodad\n"
        "for n in {h} {r1} {r2} {t}; do ip -n $n link set e0 up; done\n"
        "for n in {r1} {r2}; do ip -n $n link set e1 up; done\n"
        "ip -n {h} route add 198.18.72.0/24 via 198.18.71.2\n"
        "ip -n {h} route add 198.18.73.0/24 via 198.18.71.2\n"
        "ip -n {h} route add 198.18.78.0/24 via 198.18.71.2\n"
        "ip -n {h} route add 198.18.79.0/24 via 198.18.71.2\n"
        "ip -n {r1} route add 198.18.73.0/24 via 198.18.72.2\n"
        "ip -n {r1} route add 198.18.78.0/24 via 198.18.72.2\n"
        "ip -n {r1} route add 198.18.79.0/24 via 198.18.72.2\n"
        "ip -n {r2} route add 198.18.71.0/24 via 198.18.72.1\n"
        "ip -n {r2} route add unreachable 198.18.79.0/24\n"
        "ip -n {r2} route add blackhole 198.18.78.0/24\n"
        "ip -n {t} route add default via 198.18.73.1\n"
        "for p in 72 73 78 79; do ip -n {h} -6 route add 2001:db8:$p::/64 via 2001:db8:71::2; done\n"
        "for p in 73 78 79; do ip -n {r1} -6 route add 2001:db8:$p::/64 via 2001:db8:72::2; done\n"
        "ip -n {r2} -6 route add 2001:db8:71::/64 via 2001:db8:72::1\n"
        "ip -n {r2} -6 route add unreachable 2001:db8:79::/64\n"
        "ip -n {r2} -6 route add blackhole 2001:db8:78::/64\n"
        "ip -n {t} -6 route add default via 2001:db8:73::1\n"
        "ip netns exec {t} nft -f - <<'EOF'\n"
        "table ip zzt {{\n"
        " chain in {{ type filter hook input priority 0;\n"
        "  ip daddr 198.18.73.3 icmp type echo-request reject with icmp type host-unreachable\n }}\n"
        "}}\n"
        "table ip6 zzt6 {{\n"
        " chain in {{ type filter hook input priority 0;\n"
        "  ip6 daddr 2001:db8:73::3 icmpv6 type echo-request reject with icmpv6 type addr-unreachable\n }}\n"
        "}}\n"
        "EOF\n"
        // No ICMP error is rate-limited, neither per destination nor across the namespace.
        "for n in {r1} {r2} {t}; do\n"
        "  ip netns exec $n sysctl -qw net.ipv4.icmp_ratelimit=0 net.ipv4.icmp_ratemask=0 net.ipv6.icmp.ratelimit=0; done\n"
        "for n in {r1} {r2}; do\n"
        "  ip netns exec $n sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1; done\n"
        // Datagram ICMP sockets for every group inside the host namespace.
        "ip netns exec {h} sysctl -qw net.ipv4.ping_group_range='0 2147483647'\n"
        // A fresh link holds IPv6 packets for about a second before it passes them: one ping
        // along the whole way waits that out, so that no probe of a test meets it.
        "ip netns exec {h} ping -c 1 -W 5 2001:db8:73::2 >/dev/null\n",
        fmt::arg("h", ns("h")), fmt::arg("r1", ns("r1")), fmt::arg("r2", ns("r2")), fmt::arg("t", ns("t")));
    if (!runShell(setup)) error_ = "cannot build the router chain (is this root?):\n" + setup;
  }
  // Deleting a namespace also deletes the veth ends inside it, and with them their peers.
  ~RouterChain() {
    leave();
    remove();
  }
  RouterChain(const RouterChain&) = delete;
  RouterChain& operator=(const RouterChain&) = delete;

  // Empty when the chain is ready.
  const std::string& error() const { return error_; }

  // The namespace of a piece: "h" (the host), "r1", "r2" or "t" (the target).
  std::string ns(const char* piece) const { return prefix_ + piece; }
  std::string host() const { return ns("h"); }

  // Runs fn on a thread inside the host namespace (see inNetns).
  bool inHost(const std::function<void()>& fn) const { return inNetns(host(), fn); }

  // Moves the calling thread into the host namespace (threads and processes it starts
  // afterwards inherit it); leave() brings it back.
  bool enter() {
    if (home_ >= 0) return true;
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int fd = ::open(("/run/netns/" + host()).c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = home_ >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) leave();
    return ok;
  }
  void leave() {
    if (home_ < 0) return;
    ::setns(home_, CLONE_NEWNET);
    ::close(home_);
    home_ = -1;
  }

 private:
  void remove() const {
    for (const char* piece : {"h", "r1", "r2", "t"}) runShell(fmt::format("ip netns del {} 2>/dev/null", ns(piece)));
  }

  std::string prefix_;
  std::string error_;
  int home_ = -1;  // the namespace the thread came from, while it is in the host's
};

}  // namespace zozuv
