#pragma once
// A MultiPing data file (.mpdata): the text "MultiPing Sample File" near the start, then a
// zlib-compressed body with one table of time points and, per host, one round-trip value per
// time point from some point on.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace zozuv {

// One recorded host.
struct mpHost {
  std::string IP;                // the host as MultiPing stored it
  std::string Desc;              // its description
  std::int64_t Start = 0;        // index into the time table of the first value
  std::vector<std::int16_t> Vals;  // ms per time point from Start on; negative = lost
};

struct mpData {
  std::vector<double> Times;  // Unix seconds, one per time point; never empty once read
  std::vector<mpHost> Hosts;
};

// The most a compressed body may decode to. A few megabytes of deflate can describe gigabytes
// of output; everything decoded is held in memory twice over while it is read, so a body
// beyond this is refused as unreadable instead of taking the machine's memory.
inline constexpr std::uint64_t kMaxMPBody = 512ull << 20;

// Reads a data file. Errors, in the words the page shows: "این فایل، داده MultiPing (.mpdata)
// نیست" (no signature at offsets 0 to 8, or a host count outside 1 to 100,000), "خواندن داده
// فشرده MultiPing ممکن نشد" (no compressed body of more than 512 bytes that reads whole
// within maxBody, starting before offset 128), "ساختار فایل MultiPing شناخته نشد", "زمانهای
// فایل MultiPing قابل خواندن نیست" and "در فایل MultiPing هیچ دستگاهی پیدا نشد".
Result<mpData> parseMPData(std::string_view bytes, std::uint64_t maxBody = kMaxMPBody);

}  // namespace zozuv
