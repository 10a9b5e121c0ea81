#pragma once
// The outages in a run of imported samples, found the way the probe loop finds them live.
#include <cstdint>
#include <vector>

#include "storage/types.h"

namespace zozuv {

// Over the samples in order: "down" at the lost sample that makes `threshold` in a row, "up" at
// the next answered one (with the time down), and "end" one second after the last sample when
// the data ends down. The events carry the target id, time, kind and duration only.
std::vector<Event> outageEvents(std::int64_t id, const std::vector<Sample>& samples, std::int64_t threshold);

}  // namespace zozuv
