#include "importers/host_text.h"

#include <arpa/inet.h>
#include <re2/re2.h>

#include <cstddef>

#include "common/utf8.h"
#include "common/text.h"

namespace zozuv {
namespace {

bool isMark(char32_t c) { return c == 0xFEFF || c == 0x200C || c == 0x200F || c == 0x200E; }

bool isSeparator(char32_t c) { return c == U' ' || c == U'\t' || c == 0x060C; }

bool isAddress(const std::string& s) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, s.c_str(), buf) == 1 || ::inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

}  // namespace

bool looksHost(std::string_view text) {
  static const RE2 quad("^\\d{1,3}(\\.\\d{1,3}){3}$");
  static const RE2 name("^[A-Za-z0-9][A-Za-z0-9.\\-:_]{0,252}$");
  std::string t(trimSpace(text));
  if (t.empty()) return false;
  if (RE2::FullMatch(t, quad)) return true;
  if (t.find('\0') == std::string::npos && isAddress(t)) return true;
  // The name pattern admits no blank, so "contains no blank" holds for every match.
  return t.find('.') != std::string::npos && RE2::FullMatch(t, name);
}

std::string cleanCell(std::string_view cell) {
  // Marks and white space are taken off together, so a mark behind a blank goes as well.
  std::size_t start = cell.size(), end = 0;
  for (std::size_t i = 0; i < cell.size();) {
    Utf8Char u = decodeUtf8(cell, i);
    bool strip = u.valid && (isMark(u.cp) || isUnicodeSpace(u.cp));
    if (!strip) {
      if (start == cell.size()) start = i;
      end = i + u.len;
    }
    i += u.len;
  }
  if (start == cell.size()) return {};
  return std::string(cell.substr(start, end - start));
}

std::vector<std::string> hostPieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  auto flush = [&](std::size_t end) {
    if (end > begin) {
      std::string piece = cleanCell(text.substr(begin, end - begin));
      if (!piece.empty()) pieces.push_back(std::move(piece));
    }
  };
  for (std::size_t i = 0; i < text.size();) {
    Utf8Char u = decodeUtf8(text, i);
    if (u.valid && isSeparator(u.cp)) {
      flush(i);
      begin = i + u.len;
    }
    i += u.len;
  }
  flush(text.size());
  return pieces;
}

bool splitNameAndHost(std::string_view text, std::string& name, std::string& host) {
  static const RE2 form("^(.*?)\\s*\\(([^()\\s]+)\\)\\s*$");
  std::string_view t = trimSpace(text);
  std::string first, second;
  if (!RE2::FullMatch(t, form, &first, &second)) return false;
  name = std::string(trimSpace(first));
  host = std::move(second);
  return true;
}

bool cellHasHost(std::string_view cell) {
  if (looksHost(cell)) return true;
  std::string name, host;
  if (splitNameAndHost(cell, name, host) && looksHost(host)) return true;
  for (const auto& piece : hostPieces(cell))
    if (looksHost(piece)) return true;
  return false;
}

std::string persianLetters(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    Utf8Char u = decodeUtf8(name, i);
    if (u.valid && (u.cp == 0x064A || u.cp == 0x0649)) out += "\xDB\x8C";       // U+06CC
    else if (u.valid && u.cp == 0x0643) out += "\xDA\xA9";                       // U+06A9
    else out.append(name.substr(i, u.len));
    i += u.len;
  }
  return out;
}

}  // namespace zozuv
