#include "tools/ip_range.h"

#include <fmt/format.h>

#include <optional>

#include "common/text.h"

namespace zozuv {
namespace {

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Four decimal octets of 0 to 255 joined by dots, without leading zeros ("010" is refused,
// since some readers take it as octal).
std::optional<std::uint32_t> parseV4(std::string_view s) {
  std::uint32_t addr = 0;
  for (int i = 0; i < 4; ++i) {
    std::size_t dot = i < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view part = s.substr(0, dot);
    if (!allDigits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    unsigned v = 0;
    for (char c : part) v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 255) return std::nullopt;
    addr = addr << 8 | v;
    s = i < 3 ? s.substr(dot + 1) : std::string_view{};
  }
  return addr;
}

std::vector<std::uint32_t> span(std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint32_t> out;
  out.reserve(static_cast<std::size_t>(last - first) + 1);
  for (std::uint64_t a = first; a <= last; ++a) out.push_back(static_cast<std::uint32_t>(a));
  return out;
}

Result<std::vector<std::uint32_t>> parsePrefix(std::string_view text, std::size_t slash) {
  auto addr = parseV4(text.substr(0, slash));
  std::string_view lenText = text.substr(slash + 1);
  if (!addr || !allDigits(lenText) || lenText.size() > 2) return fail(kMsgRangeInvalid);
  int len = std::stoi(std::string(lenText));
  if (len > 32) return fail(kMsgRangeInvalid);
  if (len < 20) return fail(rangeTooLargeMessage());
  std::uint32_t mask = len == 0 ? 0 : ~std::uint32_t{0} << (32 - len);
  std::uint32_t first = *addr & mask;
  std::uint32_t last = first | ~mask;
  if (len >= 31) return span(first, last);
  return span(first + 1, last - 1);  // no network and broadcast address
}

Result<std::vector<std::uint32_t>> parseSpan(std::string_view text, std::size_t dash) {
  std::string_view startText = text.substr(0, dash);
  std::string_view endText = text.substr(dash + 1);
  auto start = parseV4(startText);
  if (!start) return fail(kMsgRangeInvalid);
  std::optional<std::uint32_t> end;
  if (allDigits(endText)) {
    // The digits, as typed, take the place of the last octet: "10-050" is refused like "010".
    std::string whole(startText.substr(0, startText.rfind('.') + 1));
    whole += endText;
    end = parseV4(whole);
  } else {
    end = parseV4(endText);
  }
  if (!end) return fail(kMsgRangeInvalid);
  if (*end < *start) return fail(kMsgRangeEndBeforeStart);
  if (std::uint64_t{*end} - *start + 1 > static_cast<std::uint64_t>(kMaxScanAddresses)) {
    return fail(rangeTooLargeMessage());
  }
  return span(*start, *end);
}

}  // namespace

std::string rangeTooLargeMessage() { return fmt::format("رنج خیلی بزرگ است (حداکثر {} آدرس)", kMaxScanAddresses); }

std::string ipv4Text(std::uint32_t addr) {
  return fmt::format("{}.{}.{}.{}", addr >> 24, (addr >> 16) & 255, (addr >> 8) & 255, addr & 255);
}

Result<std::vector<std::uint32_t>> parseIPRange(std::string_view raw) {
  while (!raw.empty() && isAsciiBlank(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && isAsciiBlank(raw.back())) raw.remove_suffix(1);
  std::string text;
  for (char c : raw) {
    if (c != ' ') text += c;
  }
  if (text.empty()) return fail(kMsgRangeEmpty);
  if (std::size_t slash = text.find('/'); slash != std::string::npos) return parsePrefix(text, slash);
  if (std::size_t dash = text.find('-'); dash != std::string::npos) return parseSpan(text, dash);
  auto one = parseV4(text);
  if (!one) return fail(kMsgRangeInvalid);
  return std::vector<std::uint32_t>{*one};
}

}  // namespace zozuv
