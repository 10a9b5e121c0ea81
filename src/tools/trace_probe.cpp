#include "tools/trace_probe.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include <fmt/format.h>
#include <re2/re2.h>

#include "common/text.h"
#include "monitor/ping.h"
#include "net/ip_address.h"
#include "os/process.h"

namespace zozuv {
namespace {

// The sender named after "from" in a line of ping output, without a trailing colon; empty
// when the line names none.
std::string senderOf(std::string_view line) {
  static const RE2 from(R"((?i)(?:from|reply from)\s+([0-9a-f.:]+))");
  std::string ip;
  if (!RE2::PartialMatch(line, from, &ip)) return {};
  if (!ip.empty() && ip.back() == ':') ip.pop_back();
  return ip;
}

}  // namespace

res probeTTL(const IpAddress& address, int ttl, int timeoutMs) {
  return probeTTL(address.ipv4() ? sharedIcmpEngine() : sharedIcmp6Engine(), address, ttl, timeoutMs);
}

res probeTTL(IcmpEngine* engine, const IpAddress& address, int ttl, int timeoutMs) {
  // Neither way sends a ttl that no packet can carry (the ping command takes 0 for IPv6).
  if (ttl < 1 || ttl > 255) return {};
  if (!engine) return probeTTLExec(address.ipv4() ? IpAddress::v4(*address.ipv4()).text() : address.text(), ttl, timeoutMs);
  // An IPv4-mapped address goes as the IPv4 one it names.
  std::optional<std::uint32_t> v4 = address.ipv4();
  EchoResult e;
  if (v4) {
    e = engine->echoWithTtl(*v4, ttl, timeoutMs);
  } else {
    Ip6 to;
    std::memcpy(to.data(), address.bytes().data(), to.size());
    e = engine->echo6WithHopLimit(to, ttl, timeoutMs);
  }
  // Who answered, in the family asked; nobody when no address came with the answer.
  std::string from;
  if (v4 && e.from != 0) from = IpAddress::v4(e.from).text();
  if (!v4 && e.from6 != Ip6{}) from = IpAddress::v6(e.from6).text();
  // Microseconds kept as thousandths of a ms, as the ping probe keeps them: hops on a LAN
  // answer in well under 1 ms.
  double rtt = static_cast<double>(e.rttUs) / 1000.0;
  res r;
  switch (e.status) {
    case EchoStatus::success:
      r = {from, rtt, true, true, ""};
      break;
    case EchoStatus::timeExceeded:
      r = {from, rtt, false, true, ""};
      break;
    case EchoStatus::unreachable:
      if (!from.empty()) r = {from, rtt, false, true, "unreachable"};
      break;
    case EchoStatus::timedOut:
    case EchoStatus::sendFailed:
      break;
  }
  return r;
}

res probeTTLExec(const std::string& address, int ttl, int timeoutMs) {
  if (timeoutMs < 1) timeoutMs = 1;
  // iputils waits in seconds and takes fractions; "--" keeps an address from being read as an
  // option; the C locale keeps the wording that parseTTLProbe reads.
  std::string wait = fmt::format("{}.{:03d}", timeoutMs / 1000, timeoutMs % 1000);
  ChildOptions options;
  options.env = {{"LC_ALL", "C"}};
  auto start = std::chrono::steady_clock::now();
  CommandOutput run = runChild({"ping", "-n", "-c", "1", "-t", std::to_string(ttl), "-W", wait, "--", address},
                               std::chrono::milliseconds(timeoutMs) + std::chrono::seconds(3), options);
  auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  res r = parseTTLProbe(run.out, address);
  // A time-exceeded or unreachable line carries no time: the command's own run time stands in.
  if (r.ok && !std::isfinite(r.rtt)) r.rtt = std::max(1.0, std::round(elapsed));
  return r;
}

res parseTTLProbe(std::string_view output, const std::string& address) {
  static const RE2 time(R"((?i)[=<]\s*([\d.]+)\s*ms)");
  static const RE2 exceeded(R"((?i)ttl\s*expired|time to live exceeded|time exceeded)");
  static const RE2 unreachable(R"((?i)unreachable)");
  while (!output.empty()) {
    std::size_t cut = output.find('\n');
    std::string_view line = output.substr(0, cut);
    output = cut == std::string_view::npos ? std::string_view{} : output.substr(cut + 1);

    if (asciiLower(line).find("ttl=") != std::string::npos && RE2::PartialMatch(line, time)) {
      std::string ip = senderOf(line);
      return {ip.empty() ? address : ip, parsePingOutput(line), true, true, ""};
    }
    if (RE2::PartialMatch(line, exceeded)) {
      if (std::string ip = senderOf(line); !ip.empty()) return {ip, NAN, false, true, ""};
      continue;
    }
    if (RE2::PartialMatch(line, unreachable)) {
      if (std::string ip = senderOf(line); !ip.empty()) return {ip, NAN, false, true, "unreachable"};
    }
  }
  return {};
}

}  // namespace zozuv
