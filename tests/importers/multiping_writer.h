#pragma once
// MultiPing files made byte by byte from their published layout, for the importer's tests: a
// workspace as INI text in the encoding asked for, and a data file as header bytes followed by
// a zlib stream of the body.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zozuv::mpwrite {

inline void u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}
inline void f64(std::string& out, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  for (int i = 0; i < 8; ++i) out += static_cast<char>(bits >> (8 * i) & 0xFF);
}
inline void i16(std::string& out, std::int16_t v) {
  auto u = static_cast<std::uint16_t>(v);
  out += static_cast<char>(u & 0xFF);
  out += static_cast<char>(u >> 8);
}

// An OLE automation date in a zone a fixed number of seconds east of UTC (no daylight time):
// days since 1899-12-30 local midnight, which is Unix day 0 less 25,569 days.
inline double oleOf(double unix, double offset) { return (unix + offset) / 86400 + 25569; }

// The zone that the MultiPing tests and the program under them run in: 3:30 ahead of UTC, no
// daylight time.
inline constexpr double kZoneOffset = 12600;

struct Host {
  std::string ip;
  std::string desc;
  std::uint32_t start = 0;
  std::vector<std::int16_t> vals;
  std::optional<std::uint32_t> count;  // the count written; the number of values when unset
};

struct Data {
  std::vector<double> times;             // OLE dates, all written
  std::optional<std::uint32_t> recorded; // T as written; times.size() - 1 when unset (N = T + 1)
  std::optional<std::uint32_t> hosts;    // H as written; hosts.size() when unset
  std::vector<Host> list;
};

// The decompressed body.
inline std::string body(const Data& d) {
  std::string out;
  std::uint32_t h = d.hosts.value_or(static_cast<std::uint32_t>(d.list.size()));
  u32(out, h);
  for (std::uint32_t i = 0; i < h; ++i) u32(out, 0x01000000 + i);  // not used by readers
  out.append(16, '\x07');
  u32(out, d.recorded.value_or(static_cast<std::uint32_t>(d.times.size()) - 1));
  for (double t : d.times) f64(out, t);
  for (const Host& host : d.list) {
    u32(out, static_cast<std::uint32_t>(host.ip.size()));
    out += host.ip;
    u32(out, static_cast<std::uint32_t>(host.desc.size()));
    out += host.desc;
    u32(out, host.count.value_or(static_cast<std::uint32_t>(host.vals.size())));
    u32(out, host.start);
    for (auto v : host.vals) i16(out, v);
  }
  return out;
}

// A zlib stream of the bytes (0x78 first).
inline std::string zlib(const std::string& raw, int level = 6) {
  uLongf size = compressBound(raw.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(),
                level) != Z_OK)
    throw std::runtime_error("compress2");
  out.resize(size);
  return out;
}

// A zlib stream of `bytes` zero bytes, made piece by piece (never held whole).
inline std::string zlibZeros(std::uint64_t bytes) {
  z_stream zs{};
  deflateInit(&zs, 1);
  std::string zeros(1 << 20, '\0'), out;
  char buf[1 << 16];
  while (true) {
    std::uint64_t n = std::min<std::uint64_t>(bytes, zeros.size());
    bytes -= n;
    zs.next_in = reinterpret_cast<Bytef*>(zeros.data());
    zs.avail_in = static_cast<uInt>(n);
    int flush = bytes == 0 ? Z_FINISH : Z_NO_FLUSH;
    int r;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      r = deflate(&zs, flush);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&zs);
  return out;
}

// The header bytes between the signature and the body.
enum class Decoy {
  None,
  BadHeader,    // a lone 0x78 whose next byte fails zlib's header check
  SmallStream,  // a whole, valid zlib stream of 16 bytes: too small to be the body
};

// A data file: `lead` bytes before the signature, the signature, four header bytes, the decoy,
// then the stream.
inline std::string file(const std::string& stream, Decoy decoy = Decoy::BadHeader, std::size_t lead = 0) {
  std::string out(lead, '\x01');
  out += "MultiPing Sample File";
  out += std::string("\x02\x00\x00\x00", 4);
  if (decoy == Decoy::BadHeader) out += std::string("\x78\x01\x00\x00", 4);
  if (decoy == Decoy::SmallStream) out += zlib("sixteen bytes...");
  return out + stream;
}

// The INI text as UTF-16LE with its byte-order mark (the text given in UTF-8, BMP only).
inline std::string utf16le(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  for (std::size_t i = 0; i < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[i]);
    char32_t cp;
    if (c < 0x80) {
      cp = c;
      i += 1;
    } else if (c < 0xE0) {
      cp = (c & 0x1F) << 6 | (utf8[i + 1] & 0x3F);
      i += 2;
    } else {
      cp = (c & 0x0F) << 12 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F);
      i += 3;
    }
    out += static_cast<char>(cp & 0xFF);
    out += static_cast<char>(cp >> 8);
  }
  return out;
}

}  // namespace zozuv::mpwrite
