#pragma once
// A MultiPing workspace (.mws): an INI-style text that lists the monitored hosts with their
// descriptions and the floating graph windows with their places and time spans.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "monitor/monitor.h"

namespace zozuv {

// One floating graph window: its host, left, top, width and height, and its span in minutes.
struct mwsFrame {
  std::string Host;
  std::int64_t X = 0, Y = 0, W = 0, H = 0;
  std::int64_t Minutes = 0;
};

struct mwsFile {
  std::vector<AddItem> Targets;  // host and description, in the file's numbering
  std::vector<mwsFrame> Frames;  // in the order their sections first appear
  std::int64_t GraphMinutes = 0; // the default graph span; 0 when missing
};

// Reads a workspace in any of the encodings of decodeText. Fails with "این فایل، فضای کاری
// MultiPing (.mws) نیست" without a [Targets] section and with "در این فایل هیچ دستگاهی پیدا
// نشد" when no host is listed.
Result<mwsFile> parseMWS(std::string_view bytes);

}  // namespace zozuv
