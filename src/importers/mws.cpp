#include "importers/mws.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <string>

#include "importers/multiping_text.h"
#include "common/text.h"

namespace zozuv {
namespace {

constexpr const char* kMsgNotWorkspace = "این فایل، فضای کاری MultiPing (.mws) نیست";
constexpr const char* kMsgNoMwsHosts = "در این فایل هیچ دستگاهی پیدا نشد";

using Section = std::map<std::string, std::string, std::less<>>;

struct Ini {
  std::map<std::string, Section, std::less<>> sections;
  std::vector<std::string> order;  // section names as they first appear
};

Ini readIni(const std::string& text) {
  Ini ini;
  Section* current = nullptr;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimSpace(line);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      std::string name(line.substr(1, line.size() - 2));
      auto [it, fresh] = ini.sections.try_emplace(name);
      if (fresh) ini.order.push_back(name);
      current = &it->second;
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || !current) continue;
    (*current)[std::string(trimSpace(line.substr(0, eq)))] = std::string(trimSpace(line.substr(eq + 1)));
  }
  return ini;
}

// A whole decimal integer with an optional sign; nothing for anything else or one beyond the
// range of 32 bits (no window or count is that large).
std::optional<std::int64_t> parseInt(std::string_view s) {
  s = trimSpace(s);
  if (s.starts_with('+')) s.remove_prefix(1);
  std::int32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::int64_t number(const Section& sec, std::string_view key) {
  auto it = sec.find(key);
  return it == sec.end() ? 0 : parseInt(it->second).value_or(0);
}

// n of a key "Dest<n>" written in plain decimal (the form "Dest" + n takes); nothing else.
std::optional<std::int64_t> destNumber(std::string_view key) {
  if (!key.starts_with("Dest")) return std::nullopt;
  std::string_view digits = key.substr(4);
  if (digits.empty() || digits.front() == '0' || digits.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

Result<mwsFile> parseMWS(std::string_view bytes) {
  Ini ini = readIni(decodeText(bytes));
  auto targets = ini.sections.find("Targets");
  if (targets == ini.sections.end()) return fail(kMsgNotWorkspace);
  const Section& tsec = targets->second;

  mwsFile file;
  // Entries 1 to Count, gaps skipped, then on past Count while they continue without a gap
  // (at most 50 more). Taken from the keys that exist, so a huge Count costs nothing.
  std::int64_t count = number(tsec, "Count");
  std::map<std::int64_t, const std::string*> dests;
  for (const auto& [key, value] : tsec) {
    if (auto n = destNumber(key)) dests.emplace(*n, &value);
  }
  std::int64_t next = std::max<std::int64_t>(count, 0) + 1;
  for (const auto& [n, value] : dests) {
    if (n > count) {
      if (n != next || n > count + 50) break;
      ++next;
    }
    std::string_view v = *value;
    std::size_t space = v.find(' ');
    std::string host(v.substr(0, space));
    if (host.empty()) continue;
    std::string desc = space == std::string_view::npos ? std::string() : std::string(trimSpace(v.substr(space + 1)));
    file.Targets.push_back({std::move(host), std::move(desc)});
  }

  if (auto graph = ini.sections.find("Graph"); graph != ini.sections.end()) {
    file.GraphMinutes = number(graph->second, "TimeGraphTime");
  }

  for (const auto& name : ini.order) {
    if (!name.starts_with("FloatingGraphFrame") || name == "FloatingGraphFrames") continue;
    const Section& sec = ini.sections.at(name);
    auto host = sec.find("Host1");
    if (host == sec.end()) continue;
    file.Frames.push_back({host->second, number(sec, "Left"), number(sec, "Top"), number(sec, "Width"),
                           number(sec, "Height"), number(sec, "TimeGraphTime")});
  }

  if (file.Targets.empty()) return fail(kMsgNoMwsHosts);
  return file;
}

}  // namespace zozuv
