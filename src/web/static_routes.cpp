// The page, the icons and the font files.
#include <httplib.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "web/app.h"
#include "web/icons.h"

extern "C" const char zozuvPageStart[];
extern "C" const char zozuvPageEnd[];

namespace zozuv {
namespace {

struct FontType {
  const char* ext;
  const char* contentType;
};
constexpr std::array<FontType, 4> kFontTypes = {{
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
}};

// Lower-cased extension from the last "." after the last separator; empty when none.
std::string extensionOf(const std::string& name) {
  size_t sep = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return "";
  std::string ext = name.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

const char* fontContentType(const std::string& name) {
  std::string ext = extensionOf(name);
  for (const auto& t : kFontTypes) {
    if (ext == t.ext) return t.contentType;
  }
  return nullptr;
}

// The Persian web-font families the page can use; only these are taken from the program's own
// folder, which also holds unrelated files.
const RE2& persianFontName() {
  static const RE2 re("(?i)vazir|sahel|shabnam|samim|tanha|parastoo|estedad|iransans|yekan|nazanin");
  return re;
}

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string httpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// The three date forms HTTP allows (RFC 1123, RFC 850, asctime).
std::optional<std::time_t> parseHttpDate(const std::string& s) {
  for (const char* fmt : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    std::tm tm{};
    const char* end = strptime(s.c_str(), fmt, &tm);
    if (end && *end == '\0') return timegm(&tm);
  }
  return std::nullopt;
}

std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buf).str();
}

}  // namespace

Status App::getPage(const httplib::Request&, httplib::Response& res) {
  res.set_content(zozuvPageStart, static_cast<size_t>(zozuvPageEnd - zozuvPageStart), "text/html; charset=utf-8");
  setHeader(res, "Cache-Control", "no-store");
  return {};
}

Status App::getIcon(const httplib::Request&, httplib::Response& res) {
  res.set_content(iconPng(), "image/png");
  setHeader(res, "Cache-Control", "max-age=86400");
  return {};
}

Status App::getFavicon(const httplib::Request&, httplib::Response& res) {
  res.set_content(iconIco(), "image/x-icon");
  setHeader(res, "Cache-Control", "max-age=86400");
  return {};
}

std::map<std::string, std::string> App::fonts() const {
  std::map<std::string, std::string> found;
  for (size_t i = 0; i < fontDirs_.size(); i++) {
    bool ownFolder = i + 1 == fontDirs_.size();
    std::error_code ec;
    std::filesystem::directory_iterator it(fontDirs_[i], ec);
    if (ec) continue;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code dirErr;
      if (it->is_directory(dirErr)) continue;
      std::string name = it->path().filename().string();
      if (!fontContentType(name)) continue;
      if (ownFolder && !RE2::PartialMatch(name, persianFontName())) continue;
      if (found.contains(name)) continue;
      found[name] = (std::filesystem::path(fontDirs_[i]) / name).string();
    }
  }
  return found;
}

bool App::serveFont(const httplib::Request& req, httplib::Response& res) {
  std::string name = req.path.substr(std::strlen("/fonts/"));
  auto catalogue = fonts();
  auto it = catalogue.find(name);
  if (it == catalogue.end()) return false;
  struct stat st{};
  if (::stat(it->second.c_str(), &st) != 0) return false;
  auto bytes = readWhole(it->second);
  if (!bytes) return false;

  setHeader(res, "Cache-Control", "max-age=86400");
  setHeader(res, "Last-Modified", httpDate(st.st_mtime));
  if (!req.has_header("If-None-Match") && req.has_header("If-Modified-Since")) {
    auto since = parseHttpDate(req.get_header_value("If-Modified-Since"));
    if (since && st.st_mtime > 0 && st.st_mtime <= *since) {
      res.status = 304;
      return true;
    }
  }
  setHeader(res, "Accept-Ranges", "bytes");
  // The server answers a Range header on this body itself: 206, several parts, or 416.
  res.set_content(*bytes, fontContentType(name));
  return true;
}

}  // namespace zozuv
