#pragma once
// The CSV export of one target's samples: its records, its cells and its file names.
#include <initializer_list>
#include <string>
#include <string_view>

#include "storage/types.h"

namespace zozuv {

// One CSV record with a line feed. A field is quoted (inner quotes doubled) only when it holds
// a comma, a quote or a line break, or begins with white space.
std::string csvRecord(std::initializer_list<std::string_view> fields);

// One sample as its export record: Jalali time, rtt (3 decimals, shortest form; empty without
// a reply), the reply word and the Gregorian local time.
std::string sampleRecord(const Sample& s);

// The round-trip time rounded to 3 decimals in plain shortest decimal form ("12.5", "3").
std::string rttText(double rtt);

// "YYYY-MM-DD HH:MM:SS" in local time, seconds truncated.
std::string gregorianLocal(double ts);

// A text made fit for a file name: trimmed, path and shell characters replaced by "-" and
// spaces by "_", "device" when empty, at most 60 characters.
std::string safeFileName(std::string_view text);

// The Content-Disposition value with the ASCII name and the UTF-8 name (RFC 5987 encoded).
std::string exportDisposition(const std::string& name, const std::string& host, double now);

// Percent-encoding that is valid both in a URL path segment and in an RFC 5987 value.
std::string percentEncode(std::string_view text);

}  // namespace zozuv
