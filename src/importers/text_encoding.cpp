#include "importers/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>

#include "common/utf8.h"

namespace zozuv {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Converts with glibc's iconv. Where the input cannot be converted (an unpaired surrogate, a
// byte without a character) one U+FFFD stands for `step` bytes and conversion goes on after
// them; an incomplete sequence at the end becomes one U+FFFD.
std::string convert(const char* from, std::string_view in, std::size_t step) {
  iconv_t cd = ::iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return repairUtf8(in);
  std::string out;
  out.reserve(in.size() * 2);
  char buf[16384];
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  while (left > 0) {
    char* dst = buf;
    std::size_t room = sizeof buf;
    std::size_t r = ::iconv(cd, &src, &left, &dst, &room);
    int err = errno;
    out.append(buf, static_cast<std::size_t>(dst - buf));
    if (r != static_cast<std::size_t>(-1)) continue;
    if (err == E2BIG) continue;
    out += kReplacement;
    if (err == EINVAL) break;  // cut short at the end
    std::size_t skip = left < step ? left : step;
    src += skip;
    left -= skip;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  }
  ::iconv_close(cd);
  return out;
}

}  // namespace

std::string decodeListText(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return repairUtf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    bool little = bytes[0] == '\xFF';
    std::string_view rest = bytes.substr(2);
    rest = rest.substr(0, rest.size() & ~std::size_t{1});
    return convert(little ? "UTF-16LE" : "UTF-16BE", rest, 2);
  }
  if (isValidUtf8(bytes)) return std::string(bytes);
  return convert("CP1256", bytes, 1);
}

}  // namespace zozuv
