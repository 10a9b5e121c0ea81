#include "tools/vendor_table.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "common/log.h"
#include "common/text.h"
#include "jobs/job.h"
#include "storage/store.h"

namespace zozuv {
namespace {

constexpr std::size_t kMaxLine = 1u << 20;   // a longer line ends the reading
constexpr std::size_t kReadChunk = 64u << 10;

// Consulted only when the loaded lists have no answer: the makers that classification of
// virtual machines and telephones cares about.
struct BuiltIn {
  std::uint32_t prefix;
  const char* vendor;
};
constexpr BuiltIn kBuiltIn[] = {
    {0x005056, "VMware"},       {0x000C29, "VMware"},
    {0x000569, "VMware"},       {0x001C14, "VMware"},
    {0x080027, "VirtualBox (Oracle)"}, {0x00155D, "Microsoft Hyper-V"},
    {0x00163E, "Xen"},          {0x001C42, "Parallels"},
    {0x525400, "QEMU/KVM"},     {0x000B82, "Grandstream"},
    {0x001565, "Yealink"},      {0x0004F2, "Polycom"},
    {0x000413, "Snom"},         {0x0C383E, "Fanvil"},
};


std::string_view trim(std::string_view s) {
  while (!s.empty() && isAsciiBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isAsciiBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string without(std::string_view s, std::string_view drop) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (drop.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

// All of s as one hexadecimal number when it has exactly `digits` hexadecimal digits.
std::optional<std::uint64_t> hexOf(std::string_view s, std::size_t digits) {
  if (s.size() != digits) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v << 4 | static_cast<std::uint64_t>(d);
  }
  return v;
}

// A list being read: each line goes into new tables that replace the live ones at the end.
class ListReader {
 public:
  void line(std::string_view s) {
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    if (s.empty() || s.front() == '#') return;
    if (size_t hex = s.find("(hex)"); hex != std::string_view::npos && hex > 0) {
      ieeeLine(s, hex);
    } else {
      manufLine(s);
    }
  }

  std::unordered_map<std::uint32_t, std::string> map;
  std::vector<ouiLong> longs;

 private:
  // "00-1B-63   (hex)\t\tApple, Inc."
  void ieeeLine(std::string_view s, size_t hex) {
    auto prefix = hexOf(without(trim(s.substr(0, hex)), "-"), 6);
    if (!prefix) return;
    map[static_cast<std::uint32_t>(*prefix)] = std::string(trim(s.substr(hex + 5)));
  }

  // "00:1B:C5:00:00:00/36\tShort\tLong name" or "00:00:0C\tCisco\tCisco Systems, Inc".
  void manufLine(std::string_view s) {
    std::vector<std::string_view> fields;
    for (size_t from = 0;;) {
      size_t tab = s.find('\t', from);
      fields.push_back(s.substr(from, tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    // Some lines end in a comment field ("\t# Token-ring adapters"); it names no vendor.
    for (size_t i = 1; i < fields.size(); ++i) {
      if (trim(fields[i]).starts_with('#')) {
        fields.resize(i);
        break;
      }
    }
    if (fields.size() < 2) return;
    std::string_view vendor = trim(fields.back());
    if (vendor.empty()) vendor = trim(fields[1]);
    std::string_view address = trim(fields[0]);
    int bits = 24;
    if (size_t slash = address.find('/'); slash != std::string_view::npos && slash > 0) {
      std::string_view len = address.substr(slash + 1);
      auto [end, ec] = std::from_chars(len.data(), len.data() + len.size(), bits);
      if (ec != std::errc() || end != len.data() + len.size()) bits = 0;
      address = address.substr(0, slash);
    }
    std::string digits = without(address, ":-.");
    if (bits == 24) {
      if (auto p = hexOf(digits, 6)) map[static_cast<std::uint32_t>(*p)] = std::string(vendor);
    } else if (bits >= 25 && bits <= 47) {
      if (auto p = hexOf(digits, 12)) longs.push_back({bits, *p, std::string(vendor)});
    }
  }
};

std::optional<std::filesystem::file_time_type> modified(const std::string& path) {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return t;
}

// The URL as it may go into the log: a user:password@ part is left out.
std::string loggable(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  size_t hostStart = scheme + 3;
  size_t hostEnd = url.find_first_of("/?#", hostStart);
  size_t at = url.substr(0, hostEnd).rfind('@');
  if (at == std::string_view::npos || at < hostStart) return std::string(url);
  return std::string(url.substr(0, hostStart)) + std::string(url.substr(at + 1));
}

// A gzip body decoded, at most `cap` bytes of it. A body that does not begin with a gzip header
// is returned as it is (a server may name an encoding it did not use); a damaged stream, or one
// that would decode to more than `cap` bytes, is an error.
Result<std::string> gunzip(std::string body, std::size_t cap) {
  if (body.size() < 10 || static_cast<unsigned char>(body[0]) != 0x1f || static_cast<unsigned char>(body[1]) != 0x8b ||
      body[2] != 8) {
    return body;
  }
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return fail("gzip: cannot start the decoder");
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};
  zs.next_in = reinterpret_cast<Bytef*>(body.data());
  zs.avail_in = static_cast<uInt>(body.size());
  std::string out;
  char buf[kReadChunk];
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    int rc = inflate(&zs, Z_NO_FLUSH);
    std::size_t got = sizeof buf - zs.avail_out;
    if (out.size() + got > cap) return fail(fmt::format("gzip: more than {} bytes when decoded", cap));
    out.append(buf, got);
    if (rc == Z_STREAM_END) {
      // Another member may follow; anything else after the end is ignored.
      if (zs.avail_in >= 2 && zs.next_in[0] == 0x1f && zs.next_in[1] == 0x8b && inflateReset(&zs) == Z_OK) continue;
      return out;
    }
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) return fail("gzip: the body ends inside the stream");
    if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(fmt::format("gzip: {}", zs.msg ? zs.msg : "damaged stream"));
  }
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<std::uint64_t> parseMAC(std::string_view text) {
  return hexOf(without(trim(text), ":-."), 12);
}

std::size_t OuiDB::parse(std::istream& in) {
  ListReader reader;
  std::string pending;
  char chunk[kReadChunk];
  for (;;) {
    in.read(chunk, sizeof chunk);
    std::streamsize n = in.gcount();
    if (n <= 0) break;
    std::string_view data(chunk, static_cast<std::size_t>(n));
    bool tooLong = false;
    while (!data.empty()) {
      size_t lf = data.find('\n');
      if (lf == std::string_view::npos) {
        pending.append(data);
        tooLong = pending.size() > kMaxLine;
        break;
      }
      pending.append(data.substr(0, lf));
      data.remove_prefix(lf + 1);
      if (pending.size() > kMaxLine) {
        tooLong = true;
        break;
      }
      reader.line(pending);
      pending.clear();
    }
    if (tooLong) {
      pending.clear();
      break;
    }
  }
  if (!pending.empty()) reader.line(pending);

  if (reader.map.size() < kMinPrefixes) return 0;
  std::unique_lock lock(mu_);
  map_ = std::move(reader.map);
  long_ = std::move(reader.longs);
  return map_.size();
}

std::size_t OuiDB::parse(std::string_view text) {
  ListReader reader;
  while (!text.empty()) {
    size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (line.size() > kMaxLine) break;
    reader.line(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  if (reader.map.size() < kMinPrefixes) return 0;
  std::unique_lock lock(mu_);
  map_ = std::move(reader.map);
  long_ = std::move(reader.longs);
  return map_.size();
}

std::string OuiDB::lookup(std::string_view mac) const {
  auto v = parseMAC(mac);
  if (!v) return "";
  auto top = static_cast<std::uint32_t>(*v >> 24);
  {
    std::shared_lock lock(mu_);
    const ouiLong* best = nullptr;
    for (const ouiLong& e : long_) {
      if (((*v ^ e.prefix) & 0xFFFFFFFFFFFFull) >> (48 - e.bits) != 0) continue;
      if (!best || e.bits > best->bits) best = &e;
    }
    if (best && !best->vendor.empty()) return best->vendor;
    if (auto it = map_.find(top); it != map_.end() && !it->second.empty()) return it->second;
  }
  for (const BuiltIn& b : kBuiltIn) {
    if (b.prefix == top) return b.vendor;
  }
  return "";
}

std::int64_t OuiDB::count() const {
  std::shared_lock lock(mu_);
  return static_cast<std::int64_t>(map_.size());
}

OuiDB& ouiDB() {
  // Never destroyed: detached tasks (the loader, scans) may use it until the process ends.
  static OuiDB* db = [] {
    auto* d = new OuiDB;
    setVendorCount([d] { return d->count(); });
    return d;
  }();
  return *db;
}

std::vector<std::string> publicVendorLists() {
  return {"https://www.wireshark.org/download/automated/data/manuf", "https://standards-oui.ieee.org/oui/oui.txt"};
}

std::vector<std::string> vendorDownloadsFor(const char* env) {
  if (!env) return publicVendorLists();
  std::string base(trim(env));
  if (base.empty()) return {};
  while (!base.empty() && base.back() == '/') base.pop_back();
  return {base + "/oui.txt"};
}

VendorLoadOptions vendorLoadOptions(const std::string& dataDir) {
  VendorLoadOptions o;
  o.dataDir = dataDir;
  o.downloads = vendorDownloadsFor(std::getenv("ZOZUV_VENDOR_URL"));
  o.http.totalLimit = std::chrono::seconds(180);
  return o;
}

void loadVendors(const VendorLoadOptions& o, OuiDB& db) {
  const std::string cache = o.dataDir + "/oui.txt";
  auto cacheTime = modified(cache);
  bool cached = false;
  if (std::ifstream in(cache, std::ios::binary); in) cached = db.parse(in) > 0;
  if (cached && cacheTime && std::filesystem::file_time_type::clock::now() - *cacheTime < o.maxAge) return;

  // The system's list is kept fresh by its package manager; it stands in for a download unless
  // the cached list is the newer one.
  if (!o.systemList.empty()) {
    auto sysTime = modified(o.systemList);
    if (sysTime && (!cached || !cacheTime || *sysTime > *cacheTime)) {
      std::ifstream in(o.systemList, std::ios::binary);
      if (std::size_t n = in ? db.parse(in) : 0; n > 0) {
        logLine(fmt::format("oui: {} vendors from {}", n, o.systemList));
        return;
      }
    }
  }

  HttpOptions http = o.http;
  http.maxBody = o.maxBytes;
  http.overBody = OverBody::fail;
  http.headers.push_back({"Accept-Encoding", "gzip"});
  for (const std::string& url : o.downloads) {
    auto reply = httpGet(url, http);
    if (!reply) {
      logLine(fmt::format("oui download: {} {}", loggable(url), reply.error().text));
      continue;
    }
    if (reply->status != 200) continue;
    std::string text = std::move(reply->body);
    if (equalsNoCase(trim(reply->header("Content-Encoding")), "gzip")) {
      auto decoded = gunzip(std::move(text), o.maxBytes);
      if (!decoded) {
        logLine(fmt::format("oui download: {} {}", loggable(url), decoded.error().text));
        continue;
      }
      text = std::move(*decoded);
    }
    std::size_t n = db.parse(std::string_view(text));
    if (n == 0) continue;
    // The table is loaded; a cache that cannot be written only means another download next time.
    (void)writeAtomic(cache, text);
    logLine(fmt::format("oui: {} vendors from {}", n, loggable(url)));
    return;
  }
}

}  // namespace zozuv
