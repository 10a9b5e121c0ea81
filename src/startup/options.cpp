// Command-line options in the manner of Go's flag package: single or double dash,
// "-name value" or "-name=value", a boolean takes no separate value, parsing stops at the
// first argument that is not an option or after "--".
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <string_view>

#include "startup/startup.h"

namespace zozuv {
namespace {

// A value in double quotes with Go's escapes for quotes, backslashes and control bytes.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Go's ParseBool.
std::optional<bool> parseBool(std::string_view s) {
  for (auto t : {"1", "t", "T", "TRUE", "true", "True"}) if (s == t) return true;
  for (auto f : {"0", "f", "F", "FALSE", "false", "False"}) if (s == f) return false;
  return std::nullopt;
}

// A port number: an integer as Go's ParseInt with base 0 reads it, within 1..65535.
// Returns the reason text of a bad value.
std::optional<std::string> parsePort(std::string_view s, int& out) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  auto prefixed = [&](char lower) {
    return digits.size() > 2 && digits[0] == '0' && (digits[1] | 0x20) == lower;
  };
  if (prefixed('x')) base = 16;
  else if (prefixed('o')) base = 8;
  else if (prefixed('b')) base = 2;
  if (base != 10) digits.remove_prefix(2);
  else if (digits.size() > 1 && digits[0] == '0') base = 8, digits.remove_prefix(1);
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) return "parse error";
  long long v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (digits.empty() || ec == std::errc::invalid_argument || end != digits.data() + digits.size())
    return "parse error";
  if (ec == std::errc::result_out_of_range) return "value out of range";
  if (negative) v = -v;
  // Port 0 would listen on a port of the system's choosing that the page address cannot name.
  if (v < 1 || v > 65535) return "value out of range";
  out = static_cast<int>(v);
  return std::nullopt;
}

ParsedOptions usageExit(ParsedOptions p, const std::string& problem, int code) {
  std::string text = problem.empty() ? usageText() : problem + "\n" + usageText();
  std::fputs(text.c_str(), stderr);
  p.exitCode = code;
  return p;
}

}  // namespace

std::string usageText() {
  // Entries sorted by name; the password's default is never printed, it may be a secret.
  return "Usage of zozuv:\n"
         "  -data string\n"
         "    \tdata folder\n"
         "  -host string\n"
         "    \tlisten address (0.0.0.0 = allow other devices) (default \"127.0.0.1\")\n"
         "  -no-browser\n"
         "    \tdo not open the window\n"
         "  -password string\n"
         "    \tpassword for the web page\n"
         "  -port int\n"
         "    \tweb port (default 8765)\n";
}

ParsedOptions parseOptions(int argc, char** argv) {
  ParsedOptions p;
  if (const char* env = std::getenv("DAVARO_REDEZURU")) p.opts.password = env;

  for (int i = 1; i < argc; i++) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // the first non-option ends the options
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (arg == "--") break;
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return usageExit(p, fmt::format("bad flag syntax: {}", arg), 2);
    std::optional<std::string_view> value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    if (name == "no-browser") {
      if (!value) {
        p.opts.noBrowser = true;
        continue;
      }
      auto b = parseBool(*value);
      if (!b)
        return usageExit(
            p, fmt::format("invalid boolean value {} for -{}: parse error", quoted(*value), name), 2);
      p.opts.noBrowser = *b;
      continue;
    }

    bool known = name == "host" || name == "port" || name == "password" || name == "data";
    if (!known) {
      if (name == "h" || name == "help") return usageExit(p, "", 0);
      return usageExit(p, fmt::format("flag provided but not defined: -{}", name), 2);
    }
    if (!value) {
      if (i + 1 >= argc) return usageExit(p, fmt::format("flag needs an argument: -{}", name), 2);
      value = argv[++i];
    }

    if (name == "host") {
      p.opts.host = *value;
    } else if (name == "password") {
      p.opts.password = *value;
      // Every local user can read a process's arguments (ps, /proc/PID/cmdline); the copy
      // taken, the password is overwritten where the system keeps them.
      std::memset(const_cast<char*>(value->data()), 'x', value->size());
    } else if (name == "data") {
      p.opts.data = *value;
    } else {
      if (auto why = parsePort(*value, p.opts.port))
        return usageExit(
            p, fmt::format("invalid value {} for flag -{}: {}", quoted(*value), name, *why), 2);
    }
  }
  return p;
}

}  // namespace zozuv
