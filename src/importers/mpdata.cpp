#include "importers/mpdata.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "importers/multiping_text.h"
#include "importers/ole_date.h"
#include "common/text.h"

namespace zozuv {
namespace {

constexpr std::string_view kMagic = "MultiPing Sample File";
constexpr const char* kMsgNotData = "این فایل، داده MultiPing (.mpdata) نیست";
constexpr const char* kMsgCompressed = "خواندن داده فشرده MultiPing ممکن نشد";
constexpr const char* kMsgStructure = "ساختار فایل MultiPing شناخته نشد";
constexpr const char* kMsgTimes = "زمانهای فایل MultiPing قابل خواندن نیست";
constexpr const char* kMsgNoMultiPingHosts = "در فایل MultiPing هیچ دستگاهی پیدا نشد";

constexpr std::size_t kSearchEnd = 128;    // the body starts before this offset
constexpr std::size_t kMinBody = 513;      // shorter streams are not the body
constexpr std::uint64_t kMaxHosts = 100000;

// Bytes grown by realloc: a large block grows in place or by remapping its pages, so a body of
// hundreds of megabytes is neither copied on the way nor held twice.
class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&& o) noexcept : p_(std::exchange(o.p_, nullptr)), size_(o.size_), cap_(o.cap_) {}
  Buffer& operator=(Buffer&& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(size_, o.size_);
    std::swap(cap_, o.cap_);
    return *this;
  }
  ~Buffer() { std::free(p_); }
  // Room for at least n bytes in all; false when memory runs out.
  bool reserve(std::size_t n) {
    if (n <= cap_) return true;
    void* q = std::realloc(p_, n);
    if (!q) return false;
    p_ = static_cast<char*>(q);
    cap_ = n;
    return true;
  }
  char* end() { return p_ + size_; }
  std::size_t size() const { return size_; }
  std::size_t room() const { return cap_ - size_; }
  void grew(std::size_t n) { size_ += n; }
  std::string_view view() const { return {p_, size_}; }

 private:
  char* p_ = nullptr;
  std::size_t size_ = 0, cap_ = 0;
};

// The zlib stream that starts at in[0], decoded whole; nothing when it is damaged, ends before
// its end mark or decodes to more than cap bytes.
std::optional<Buffer> inflateWhole(std::string_view in, std::uint64_t cap) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::nullopt;
  Buffer out;
  bool ok = false;
  constexpr std::size_t kPiece = 1u << 30;  // zlib counts in 32 bits
  for (;;) {
    if (zs.avail_in == 0 && !in.empty()) {
      std::size_t n = std::min(in.size(), kPiece);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      zs.avail_in = static_cast<uInt>(n);
      in.remove_prefix(n);
    }
    if (out.room() == 0) {
      // Doubling, but never past one byte more than the cap, which is enough to see it crossed.
      std::uint64_t want = std::min<std::uint64_t>(std::max<std::uint64_t>(2 * out.size(), 1 << 16), cap + 1);
      if (want <= out.size() || !out.reserve(want)) break;
    }
    std::size_t room = std::min<std::size_t>(out.room(), kPiece);
    zs.next_out = reinterpret_cast<Bytef*>(out.end());
    zs.avail_out = static_cast<uInt>(room);
    int r = inflate(&zs, Z_NO_FLUSH);
    out.grew(room - zs.avail_out);
    if (out.size() > cap) break;
    if (r == Z_STREAM_END) {
      ok = true;
      break;
    }
    if (r == Z_BUF_ERROR && zs.avail_in == 0 && in.empty()) break;  // cut short
    if (r != Z_OK && r != Z_BUF_ERROR) break;
  }
  inflateEnd(&zs);
  if (!ok) return std::nullopt;
  return out;
}

// Little-endian fields of the body, read only where the caller checked that they fit.
class Body {
 public:
  explicit Body(std::string_view b) : b_(b) {}
  std::uint64_t size() const { return b_.size(); }
  bool fits(std::uint64_t at, std::uint64_t n) const { return at <= b_.size() && n <= b_.size() - at; }
  std::uint32_t u32(std::uint64_t at) const {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(b_[at + i]);
    return v;
  }
  double f64(std::uint64_t at) const {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<std::uint8_t>(b_[at + i]);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }
  std::int16_t i16(std::uint64_t at) const {
    return static_cast<std::int16_t>(static_cast<std::uint8_t>(b_[at]) | static_cast<std::uint8_t>(b_[at + 1]) << 8);
  }
  std::string_view bytes(std::uint64_t at, std::uint64_t n) const { return b_.substr(at, n); }

 private:
  std::string_view b_;
};

std::string text(std::string_view raw) { return std::string(trimSpace(latinIfInvalid(raw))); }

// Whether N time points fit: the first host record's name length can be read after them, lies
// in 1 to 255, and that many bytes plus 4 more fit.
bool plausibleCount(const Body& body, std::uint64_t hosts, std::uint64_t n) {
  std::uint64_t at = 24 + 4 * hosts + 8 * n;
  if (!body.fits(at, 4)) return false;
  std::uint32_t len = body.u32(at);
  return len >= 1 && len <= 255 && body.fits(at + 4, std::uint64_t{len} + 4);
}

}  // namespace

Result<mpData> parseMPData(std::string_view bytes, std::uint64_t maxBody) {
  std::size_t magic = bytes.find(kMagic);
  if (magic == std::string_view::npos || magic > 8) return fail(kMsgNotData);

  // The body: the first zlib stream (first byte 0x78) before offset 128 that reads whole and
  // gives more than 512 bytes. Header bytes may hold 0x78 as well.
  std::optional<Buffer> decoded;
  for (std::size_t at = magic + kMagic.size(); at < kSearchEnd && at + 3 <= bytes.size(); ++at) {
    if (static_cast<std::uint8_t>(bytes[at]) != 0x78) continue;
    decoded = inflateWhole(bytes.substr(at), maxBody);
    if (decoded && decoded->size() >= kMinBody) break;
    decoded.reset();
  }
  if (!decoded) return fail(kMsgCompressed);
  Body body(decoded->view());

  std::uint64_t hosts = body.fits(0, 4) ? body.u32(0) : 0;
  if (hosts < 1 || hosts > kMaxHosts) return fail(kMsgNotData);
  std::uint64_t recorded = body.fits(20 + 4 * hosts, 4) ? body.u32(20 + 4 * hosts) : 0;
  if (recorded == 0 || body.size() < 4 * hosts + 8 * recorded + 32) return fail(kMsgStructure);
  std::uint64_t n = 0;
  if (plausibleCount(body, hosts, recorded + 1)) {
    n = recorded + 1;
  } else if (plausibleCount(body, hosts, recorded)) {
    n = recorded;
  } else {
    return fail(kMsgStructure);
  }

  mpData data;
  data.Times.reserve(n);
  double lastDay = NAN, lastMidnight = 0;  // one date conversion per day, not per point
  for (std::uint64_t i = 0; i < n; ++i) {
    double d = body.f64(24 + 4 * hosts + 8 * i);
    if (!(d >= 20000 && d <= 120000)) return fail(kMsgTimes);
    double day = std::floor(d);
    if (day != lastDay) {
      lastDay = day;
      lastMidnight = oleToUnix(day);
    }
    data.Times.push_back(lastMidnight + (d - day) * 86400);
  }

  std::uint64_t at = 24 + 4 * hosts + 8 * n;
  while (data.Hosts.size() < hosts && body.fits(at, 8)) {
    std::uint32_t nameLen = body.u32(at);
    if (nameLen < 1 || nameLen > 255 || !body.fits(at + 4, nameLen)) break;
    mpHost h;
    h.IP = text(body.bytes(at + 4, nameLen));
    at += 4 + std::uint64_t{nameLen};
    if (!body.fits(at, 4)) break;
    std::uint32_t descLen = body.u32(at);
    if (descLen > 4096 || !body.fits(at + 4, std::uint64_t{descLen} + 8)) break;
    h.Desc = text(body.bytes(at + 4, descLen));
    at += 4 + std::uint64_t{descLen};
    std::uint64_t count = body.u32(at);
    std::uint64_t start = body.u32(at + 4);
    at += 8;
    count = std::min(count, (body.size() - at) / 2);
    std::uint64_t valsAt = at;
    at += 2 * count;  // the next record starts after the values read
    h.Start = static_cast<std::int64_t>(start < n ? start : 0);
    std::uint64_t keep = std::min(count, n - static_cast<std::uint64_t>(h.Start));
    h.Vals.resize(keep);
    for (std::uint64_t k = 0; k < keep; ++k) h.Vals[k] = body.i16(valsAt + 2 * k);
    data.Hosts.push_back(std::move(h));
  }
  if (data.Hosts.empty()) return fail(kMsgNoMultiPingHosts);
  return data;
}

}  // namespace zozuv
