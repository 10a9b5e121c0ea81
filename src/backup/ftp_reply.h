#pragma once
// The server's side of an FTP control connection as the upload reads it (RFC 959): the byte
// stream cut into lines, one reply read from those lines (a multi-line reply joined into one),
// and the data port of a passive-mode answer (EPSV, PASV). No sockets here: the upload feeds
// the bytes it receives.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace zozuv {

// "پاسخ نامعتبر از سرور FTP": a line that is no reply.
extern const char* const kMsgBadFtpReply;

// Bytes in as they arrive, whole lines out (without their CR LF).
class FtpLines {
 public:
  void add(std::string_view bytes) { buf_.append(bytes); }
  // The next whole line; nothing while none is complete; the bad-reply error once the text
  // after the last line feed is longer than any reply line may be.
  Result<std::optional<std::string>> next();

 private:
  std::string buf_;
  std::size_t scanned_ = 0;  // bytes of buf_ known to hold no line feed
};

struct FtpReply {
  int code = 0;
  std::string text;
};

// A failed read: the reply read so far (code 0 when none) and the error.
struct FtpRefusal {
  FtpReply reply;
  Error error;
};

// Gives the next line of the connection, or the error that ended the reading.
using FtpLineSource = std::function<Result<std::string>()>;

// One reply: a three-digit code and its text. When the fourth character of the first line is
// "-", lines are read up to the one that starts with the same code and a blank; the text is
// then the first line's text and the last line's, joined by a blank.
std::expected<FtpReply, FtpRefusal> readFtpReply(const FtpLineSource& nextLine);

// The port of an EPSV answer ("(|||port|)"); nothing unless it names one from 1 to 65535.
std::optional<std::uint16_t> epsvPort(std::string_view text);
// The port of a PASV answer ("h1,h2,h3,h4,p1,p2": p1 × 256 + p2); the address is not read.
// Nothing when the six numbers are missing or name no port from 1 to 65535.
std::optional<std::uint16_t> pasvPort(std::string_view text);

}  // namespace zozuv
