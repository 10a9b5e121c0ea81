#pragma once
// The address range a user types for an IP scan: a network prefix ("192.168.1.0/24"), a span
// ("192.168.1.10-50" or "192.168.1.10-192.168.1.80") or one address. IPv4 only; at most
// kMaxScanAddresses addresses, so one scan's work and memory stay bounded.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace zozuv {

inline constexpr std::int64_t kMaxScanAddresses = 4096;

// The user's messages, shown unchanged.
inline constexpr const char* kMsgRangeEmpty = "رنج IP را وارد کنید";
inline constexpr const char* kMsgRangeInvalid = "رنج نامعتبر است. نمونه: 192.168.1.0/24 یا 192.168.1.1-50";
inline constexpr const char* kMsgRangeEndBeforeStart = "آدرس پایان باید بعد از آدرس شروع باشد";
// "رنج خیلی بزرگ است (حداکثر 4096 آدرس)"
std::string rangeTooLargeMessage();

// The addresses of the range in ascending order, each in host byte order (first octet most
// significant). A prefix shorter than /31 leaves out its network and broadcast addresses.
Result<std::vector<std::uint32_t>> parseIPRange(std::string_view text);

// "a.b.c.d" for an address in host byte order.
std::string ipv4Text(std::uint32_t addr);

}  // namespace zozuv
