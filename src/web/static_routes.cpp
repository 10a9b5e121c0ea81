// The page, the icons and the font files.
#include <httplib.h>
#include <re2/re2.h>

#include <array>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "os/file.h"
#include "common/text.h"
#include "os/local_time.h"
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
  return asciiLower(name.substr(dot));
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
  auto modified = modifiedTime(it->second);
  if (!modified) return false;
  auto bytes = readWhole(it->second);
  if (!bytes) return false;

  setHeader(res, "Cache-Control", "max-age=86400");
  setHeader(res, "Last-Modified", httpDate(static_cast<double>(*modified)));
  if (!req.has_header("If-None-Match") && req.has_header("If-Modified-Since")) {
    auto since = parseHttpDate(req.get_header_value("If-Modified-Since"));
    if (since && *modified > 0 && static_cast<double>(*modified) <= *since) {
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
