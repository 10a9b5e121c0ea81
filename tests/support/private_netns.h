#pragma once
// A network namespace for one test thread alone: loopback up and the given nftables rules
// loaded, seen by that thread, the sockets it makes and the commands it starts, and gone when
// the thread ends. Needs root.
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace zozuv {

// Runs `body` inside such a namespace on a thread of its own and waits for it; the error that
// kept the namespace from being set up, or "" once `body` has run.
inline std::string inPrivateNetns(const std::string& nftRules, const std::function<void()>& body) {
  std::string error;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      error = "unshare(CLONE_NEWNET) failed: is this root?";
      return;
    }
    if (std::system("ip link set lo up") != 0) {
      error = "ip link set lo up failed";
      return;
    }
    if (!nftRules.empty()) {
      FILE* nft = ::popen("nft -f -", "w");
      if (!nft) {
        error = "nft cannot be started";
        return;
      }
      std::fputs(nftRules.c_str(), nft);
      if (::pclose(nft) != 0) {
        error = "nft refused the rules:\n" + nftRules;
        return;
      }
    }
    body();
  }).join();
  return error;
}

}  // namespace zozuv
