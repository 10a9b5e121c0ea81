#pragma once
// Standard base64 with padding (RFC 4648, section 4), through OpenSSL.
#include <optional>
#include <string>
#include <string_view>

namespace zozuv {

std::string encodeBase64(std::string_view bytes);
// Nothing for text that is not whole, padded standard base64 (line breaks included).
std::optional<std::string> decodeBase64(std::string_view text);
// The bytes before the first character that breaks the encoding, for readers that keep what
// they can (a partly damaged stored secret).
std::string decodeBase64Prefix(std::string_view text);

}  // namespace zozuv
