#include "desktop/secret.h"

#include "common/base64.h"
#include "desktop/data_protection.h"

namespace zozuv {
namespace {

constexpr std::string_view protectedPrefix = "dpapi:";
constexpr std::string_view encodedPrefix = "b64:";

}  // namespace

Result<std::string> protectSecret(std::string_view secret) {
  if (secret.empty()) return std::string();
  auto blob = protectData(secret);
  if (!blob) return std::unexpected(blob.error());
  return std::string(protectedPrefix) + encodeBase64(*blob);
}

std::string unprotectSecret(std::string_view stored) {
  if (stored.starts_with(encodedPrefix)) return decodeBase64Prefix(stored.substr(encodedPrefix.size()));
  if (stored.starts_with(protectedPrefix)) {
    auto blob = decodeBase64(stored.substr(protectedPrefix.size()));
    if (!blob || blob->empty()) return "";
    return unprotectData(*blob).value_or("");
  }
  return std::string(stored);
}

}  // namespace zozuv
