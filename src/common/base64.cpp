#include "common/base64.h"

#include <openssl/evp.h>

namespace zozuv {
namespace {

bool isBase64Char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string encodeBase64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // EVP_DecodeBlock skips blanks and does not check where padding stands: check it here.
  size_t pad = 0;
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char c = text[i];
    if (c == '=') {
      if (i + 2 < text.size()) return std::nullopt;
      pad++;
    } else if (pad || !isBase64Char(c)) {
      return std::nullopt;
    }
  }
  std::string out(3 * (text.size() / 4), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string decodeBase64Prefix(std::string_view text) {
  size_t valid = 0;
  while (valid < text.size() && isBase64Char(text[valid])) valid++;
  // Whole groups of four decode as they are; a shorter tail keeps the bytes it completes.
  std::string_view whole = text.substr(0, valid - valid % 4);
  std::string out = decodeBase64(whole).value_or("");
  std::string_view tail = text.substr(whole.size(), valid % 4);
  if (tail.size() >= 2) {
    std::string padded(tail);
    padded.append(4 - tail.size(), '=');
    out += decodeBase64(padded).value_or("");
  }
  return out;
}

}  // namespace zozuv
