// The ping command, for hosts the ICMP engine cannot reach (IPv6) or when it cannot open.
#include <charconv>
#include <cctype>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <re2/re2.h>

#include "monitor/ping.h"
#include "common/text.h"
#include "os/process.h"

namespace zozuv {

double pingExec(const std::string& host, int timeoutMs) {
  if (timeoutMs < 1) timeoutMs = 1;
  // iputils waits in seconds and takes fractions; "--" keeps a host from being read as an option.
  std::string wait = fmt::format("{}.{:03d}", timeoutMs / 1000, timeoutMs % 1000);
  // The C locale, so that a localised ping still writes its time with a decimal point.
  ChildOptions options;
  options.env = {{"LC_ALL", "C"}};
  CommandOutput run = runChild({"ping", "-n", "-c", "1", "-W", wait, "--", host},
                               std::chrono::milliseconds(timeoutMs) + std::chrono::seconds(3), options);
  return parsePingOutput(run.out);
}

double parsePingOutput(std::string_view text) {
  static const RE2 timePattern(R"((?i)[=<]\s*([\d.]+)\s*ms)");
  while (!text.empty()) {
    std::size_t cut = text.find('\n');
    std::string_view line = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);

    if (asciiLower(line).find("ttl") == std::string::npos) continue;
    std::string number;
    if (!RE2::PartialMatch(line, timePattern, &number)) continue;
    // Only a plain decimal counts ("1.2.3" or "." do not).
    double value = NAN;
    auto [end, err] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (err != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) continue;
    return value;
  }
  return NAN;
}

}  // namespace zozuv
