#include "os/random.h"

#include <random>
#include <vector>

namespace zozuv {

namespace {

void fill(unsigned char* b, std::size_t n) {
  if (randomBytes(b, n)) return;
  std::random_device rd;
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(rd());
}

}  // namespace

std::uint64_t randomNumber() {
  unsigned char b[8];
  fill(b, sizeof b);
  std::uint64_t v = 0;
  for (unsigned char c : b) v = v << 8 | c;
  return v;
}

std::string randomHex(std::size_t n) {
  std::vector<unsigned char> b(n);
  fill(b.data(), n);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned char c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace zozuv
