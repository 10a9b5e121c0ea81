// What an FTP server may send on the control connection: the bytes are read reply by reply as
// the upload reads them (lines, multi-line replies, the ports of EPSV and PASV answers), once
// in small pieces and once whole. Nothing may crash, a reply's text is one line, a passive
// port is never 0, and how the bytes were cut into pieces changes no reply.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/ftp_reply.h"

namespace {

struct Outcome {
  std::vector<std::pair<int, std::string>> replies;
  std::string end;  // the error that ended the reading
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome readAll(std::string_view bytes, std::initializer_list<std::size_t> pieces) {
  zozuv::FtpLines lines;
  std::size_t at = 0, k = 0;
  std::vector<std::size_t> sizes(pieces);
  auto next = [&]() -> zozuv::Result<std::string> {
    for (;;) {
      auto line = lines.next();
      if (!line) return std::unexpected(line.error());
      if (*line) return std::move(**line);
      if (at >= bytes.size()) return zozuv::fail("EOF");
      std::size_t n = std::min(sizes[k++ % sizes.size()], bytes.size() - at);
      lines.add(bytes.substr(at, n));
      at += n;
    }
  };
  Outcome out;
  for (;;) {
    auto r = zozuv::readFtpReply(next);
    if (!r) {
      out.end = r.error().error.text;
      return out;
    }
    if (r->code < 0 || r->code > 999 || r->text.find('\n') != std::string::npos) std::abort();
    if (auto p = zozuv::epsvPort(r->text); p && *p == 0) std::abort();
    if (auto p = zozuv::pasvPort(r->text); p && *p == 0) std::abort();
    out.replies.emplace_back(r->code, std::move(r->text));
  }
}

// True when some line is longer than a reply line may be: whether that is noticed depends on
// how much of it had arrived when the reader looked.
bool hasLongLine(std::string_view bytes) {
  std::size_t run = 0;
  for (char c : bytes) {
    run = c == '\n' ? 0 : run + 1;
    if (run > 8192) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Outcome small = readAll(bytes, {1, 3, 7, 64});
  Outcome whole = readAll(bytes, {bytes.size() + 1});
  if (!hasLongLine(bytes) && !(small == whole)) std::abort();
  return 0;
}
