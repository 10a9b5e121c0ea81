#pragma once
// A small SMTP client connection (RFC 5321) over a TCP socket, with implicit TLS or STARTTLS
// through OpenSSL. It speaks lines and replies and knows nothing of mail: the e-mail sender
// (email.h) drives the conversation. Every wait is bounded by one deadline. TLS checks the
// server's certificate against the system's store (OpenSSL's default paths, so SSL_CERT_FILE
// and SSL_CERT_DIR apply) and its name or IP address, unless checking is turned off; a failed
// check names OpenSSL's reason ("certificate verify failed (hostname mismatch)").
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

struct ssl_st;
struct ssl_ctx_st;

namespace zozuv {

// The error text when the server ended the connection.
inline constexpr std::string_view kSmtpEOF = "EOF";

struct SmtpReply {
  int code = 0;
  std::vector<std::string> lines;  // the text of each line, without code and separator
  // "250 first line second line": the code and the lines joined by blanks.
  std::string text() const;
};

struct TlsSettings {
  std::string serverName;  // the name (or IP address) the certificate must carry; sent as SNI
  bool verify = true;
};

class SmtpClient {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects to host:port, trying the host's addresses in order, all within `limit`; with
  // implicitTls the TLS handshake is part of the connection and of the limit. The error
  // names the address as "host:port" ("[::1]:25" for IPv6) with the reason.
  static Result<std::unique_ptr<SmtpClient>> connect(const std::string& host, int port, bool implicitTls,
                                                     const TlsSettings& tls, std::chrono::milliseconds limit);
  ~SmtpClient();
  SmtpClient(const SmtpClient&) = delete;
  SmtpClient& operator=(const SmtpClient&) = delete;

  // Every later read and write fails with "i/o timeout" once this point has passed.
  void setDeadline(Clock::time_point deadline) { deadline_ = deadline; }

  // One reply, single or multi-line. A connection ended by the server fails with kSmtpEOF.
  Result<SmtpReply> readReply();
  // Sends the line and CR LF, then reads the reply. A line holding CR or LF is refused
  // without sending anything, so no text can become a command of its own.
  Result<SmtpReply> command(std::string_view line);
  // Sends bytes as they are (the message after DATA).
  Status write(std::string_view bytes);
  // Upgrades the open connection to TLS (after the server's 220 to STARTTLS).
  Status startTls(const TlsSettings& tls);

  bool encrypted() const { return ssl_ != nullptr; }
  // True when the connected peer is a loopback address (127.0.0.0/8 or ::1).
  bool peerIsLoopback() const { return loopback_; }

 private:
  SmtpClient(int fd, bool loopback) : fd_(fd), loopback_(loopback) {}
  Status waitFd(short events);
  Status handshake(const TlsSettings& tls);
  Result<std::size_t> readSome(char* buf, std::size_t n);
  Result<std::string> readLine();

  int fd_ = -1;
  bool loopback_ = false;
  ssl_ctx_st* ctx_ = nullptr;
  ssl_st* ssl_ = nullptr;  // set once a handshake has succeeded
  Clock::time_point deadline_ = Clock::time_point::max();
  std::string inbuf_;
};

// The extensions of an EHLO reply: keyword (upper case) -> its parameters as sent.
std::map<std::string, std::string> ehloExtensions(const SmtpReply& reply);

}  // namespace zozuv
