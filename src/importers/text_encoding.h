#pragma once
// The encodings a host list arrives in: UTF-8 (with or without a byte order mark), UTF-16 with
// a byte order mark, and the Arabic Windows code page 1256 in which older Persian Windows
// programs save text.
#include <string>
#include <string_view>

namespace zozuv {

// The bytes as UTF-8 text: after a UTF-8 byte order mark the rest as UTF-8; after FF FE or
// FE FF the rest as UTF-16 little- or big-endian (a trailing odd byte ignored, unpaired
// surrogates as U+FFFD); valid UTF-8 unchanged; anything else decoded byte by byte as
// Windows-1256. The result is always valid UTF-8: invalid sequences after a UTF-8 mark become
// U+FFFD.
std::string decodeListText(std::string_view bytes);

}  // namespace zozuv
