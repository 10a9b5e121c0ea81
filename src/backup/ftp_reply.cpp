#include "backup/ftp_reply.h"

#include <re2/re2.h>

#include "common/text.h"

namespace zozuv {
namespace {

constexpr std::size_t kMaxLine = 8192;  // a longer reply line is no FTP reply

std::optional<int> codeOf(std::string_view line) {
  if (line.size() <= 3) return std::nullopt;
  for (int i = 0; i < 3; i++)
    if (line[i] < '0' || line[i] > '9') return std::nullopt;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

}  // namespace

const char* const kMsgBadFtpReply = "پاسخ نامعتبر از سرور FTP";

Result<std::optional<std::string>> FtpLines::next() {
  std::size_t lf = buf_.find('\n', scanned_);
  if (lf == std::string::npos) {
    scanned_ = buf_.size();
    if (buf_.size() > kMaxLine) return fail(kMsgBadFtpReply);
    return std::nullopt;
  }
  std::string line = buf_.substr(0, lf);
  buf_.erase(0, lf + 1);
  scanned_ = 0;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::expected<FtpReply, FtpRefusal> readFtpReply(const FtpLineSource& nextLine) {
  auto line = nextLine();
  if (!line) return std::unexpected(FtpRefusal{{}, line.error()});
  auto code = codeOf(*line);
  if (!code) return std::unexpected(FtpRefusal{{}, Error{kMsgBadFtpReply}});
  FtpReply r{*code, std::string(trimSpace(std::string_view(*line).substr(4)))};
  if ((*line)[3] != '-') return r;
  std::string end = line->substr(0, 3) + " ";
  for (;;) {
    auto more = nextLine();
    if (!more) return std::unexpected(FtpRefusal{r, more.error()});
    if (more->starts_with(end)) {
      r.text = std::string(trimSpace(r.text + " " + std::string(trimSpace(std::string_view(*more).substr(4)))));
      return r;
    }
  }
}

std::optional<std::uint16_t> epsvPort(std::string_view text) {
  static const RE2 epsv("\\(\\|\\|\\|(\\d+)\\|\\)");
  int port = 0;
  if (!RE2::PartialMatch(text, epsv, &port) || port < 1 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

std::optional<std::uint16_t> pasvPort(std::string_view text) {
  static const RE2 pasv("(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)");
  int n[6] = {};
  if (!RE2::PartialMatch(text, pasv, &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) || n[4] > 255 || n[5] > 255 ||
      n[4] * 256 + n[5] == 0)
    return std::nullopt;
  return static_cast<std::uint16_t>(n[4] * 256 + n[5]);
}

}  // namespace zozuv
