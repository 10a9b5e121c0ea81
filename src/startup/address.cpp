#include "startup/address.h"

#include <fmt/format.h>

namespace zozuv {

std::string joinHostPort(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

bool isLocalOnly(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

std::string pageAddress(const std::string& host, int port, const std::string& localIP) {
  std::string h;
  if (host == "::1") {
    h = host;  // a server on ::1 alone is not reachable at 127.0.0.1
  } else if (isLocalOnly(host)) {
    h = "127.0.0.1";
  } else {
    h = localIP.empty() ? host : localIP;
  }
  return "http://" + joinHostPort(h, port) + "/";
}

std::string probeBase(int port) { return "http://" + joinHostPort("127.0.0.1", port) + "/"; }

}  // namespace zozuv
