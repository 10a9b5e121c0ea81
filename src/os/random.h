#pragma once
// The one random source: the system's cryptographic generator, for job ids, request ids,
// passwords and temporary names. The system call lives in random_linux.cpp.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zozuv {

// Fills buf with n bytes of the system's generator; false when the system has none.
bool randomBytes(void* buf, std::size_t n);

// A random number. Never fails, as randomHex.
std::uint64_t randomNumber();

// n random bytes as 2n lower-case hexadecimal digits, high nibble first. Never fails: where the
// system's generator is missing, the standard library's random device fills in.
std::string randomHex(std::size_t n);

}  // namespace zozuv
