#include "alerts/smtp_client.h"

#include <errno.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "common/text.h"
#include "net/ip_address.h"
#include "net/resolver.h"

namespace zozuv {
namespace {

constexpr std::size_t kMaxReply = 65536;  // bytes of one reply, all its lines together
constexpr const char* kTimeout = "i/o timeout";

// A socket BIO of our own: the same as OpenSSL's, except that writes use MSG_NOSIGNAL, so a
// server that hangs up gives an error instead of SIGPIPE ending the process.
int bioWrite(BIO* b, const char* data, int len) {
  BIO_clear_retry_flags(b);
  ssize_t n = ::send(static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(b))), data,
                     static_cast<std::size_t>(len), MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
  return static_cast<int>(n);
}

int bioRead(BIO* b, char* data, int len) {
  BIO_clear_retry_flags(b);
  ssize_t n = ::recv(static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(b))), data,
                     static_cast<std::size_t>(len), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
  return static_cast<int>(n);
}

long bioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

BIO* socketBio(int fd) {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "smtp socket");
    BIO_meth_set_write(m, bioWrite);
    BIO_meth_set_read(m, bioRead);
    BIO_meth_set_ctrl(m, bioCtrl);
    return m;
  }();
  BIO* b = BIO_new(method);
  if (!b) return nullptr;
  BIO_set_data(b, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  BIO_set_init(b, 1);
  return b;
}

// OpenSSL's reasons for the last failure, with the certificate check's own when it failed.
std::string tlsReason(SSL* ssl, int sslError) {
  std::string out;
  for (unsigned long e; (e = ERR_get_error()) != 0;) {
    const char* r = ERR_reason_error_string(e);
    if (!out.empty()) out += "; ";
    out += r ? r : fmt::format("error {:x}", e);
  }
  long verify = ssl ? SSL_get_verify_result(ssl) : X509_V_OK;
  if (verify != X509_V_OK) out += fmt::format(" ({})", X509_verify_cert_error_string(verify));
  if (out.empty()) {
    if (sslError == SSL_ERROR_ZERO_RETURN || (sslError == SSL_ERROR_SYSCALL && errno == 0)) return std::string(kSmtpEOF);
    if (sslError == SSL_ERROR_SYSCALL) return std::strerror(errno);
    return fmt::format("tls error {}", sslError);
  }
  return out;
}

std::string addressText(const std::string& host, int port) {
  return host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

bool isLoopback(const IpAddress& a) {
  if (auto v4 = a.ipv4()) return (*v4 >> 24) == 127;
  return *IpAddress::parse("::1") == a;
}

int remainingMs(SmtpClient::Clock::time_point deadline) {
  if (deadline == SmtpClient::Clock::time_point::max()) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SmtpClient::Clock::now()).count();
  if (left <= 0) return 0;
  return left > 86400000 ? 86400000 : static_cast<int>(left);
}

// A non-blocking connect to one address, bounded by the deadline.
Result<int> connectOne(const IpAddress& addr, int port, SmtpClient::Clock::time_point deadline) {
  sockaddr_storage sa;
  socklen_t len = addr.toSockaddr(static_cast<std::uint16_t>(port), sa);
  int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  int err = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0 ? 0 : errno;
  if (err == EINPROGRESS || err == EINTR) {
    for (;;) {
      int left = remainingMs(deadline);
      if (left == 0) {
        ::close(fd);
        return fail(kTimeout);
      }
      pollfd p{fd, POLLOUT, 0};
      int rc = ::poll(&p, 1, left);
      if (rc > 0) break;
      if (rc < 0 && errno != EINTR) {
        err = errno;
        ::close(fd);
        return fail(std::strerror(err));
      }
    }
    socklen_t errLen = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0) err = errno;
  }
  if (err != 0) {
    ::close(fd);
    return fail(std::strerror(err));
  }
  return fd;
}

}  // namespace

std::string SmtpReply::text() const {
  std::string out = fmt::format("{:03d}", code);
  for (const auto& l : lines) {
    if (!l.empty()) out += " " + l;
  }
  return out;
}

std::map<std::string, std::string> ehloExtensions(const SmtpReply& reply) {
  std::map<std::string, std::string> ext;
  for (std::size_t i = 1; i < reply.lines.size(); ++i) {
    const std::string& line = reply.lines[i];
    std::size_t sp = line.find(' ');
    std::string key = asciiUpper(line.substr(0, sp));
    ext[key] = sp == std::string::npos ? "" : line.substr(sp + 1);
  }
  return ext;
}

Result<std::unique_ptr<SmtpClient>> SmtpClient::connect(const std::string& host, int port, bool implicitTls,
                                                        const TlsSettings& tls, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  std::string where = addressText(host, port);
  auto addrs = systemResolver().lookup(host, limit);
  if (!addrs) return fail(where + ": " + addrs.error().text);
  std::string lastError = kTimeout;
  for (const IpAddress& a : *addrs) {
    auto fd = connectOne(a, port, deadline);
    if (!fd) {
      lastError = fd.error().text;
      if (remainingMs(deadline) == 0) break;
      continue;
    }
    std::unique_ptr<SmtpClient> c(new SmtpClient(*fd, isLoopback(a)));
    if (implicitTls) {
      c->deadline_ = deadline;
      if (auto ok = c->handshake(tls); !ok) return fail(where + ": " + ok.error().text);
      c->deadline_ = Clock::time_point::max();
    }
    return c;
  }
  return fail(where + ": " + lastError);
}

SmtpClient::~SmtpClient() {
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
  if (fd_ >= 0) ::close(fd_);
}

Status SmtpClient::waitFd(short events) {
  for (;;) {
    int left = remainingMs(deadline_);
    if (left == 0) return fail(kTimeout);
    pollfd p{fd_, events, 0};
    int rc = ::poll(&p, 1, left);
    if (rc > 0) return {};
    if (rc < 0 && errno != EINTR) return fail(std::strerror(errno));
  }
}

Status SmtpClient::handshake(const TlsSettings& tls) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return fail("tls: " + tlsReason(nullptr, 0));
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL* ssl = SSL_new(ctx);
  BIO* bio = ssl ? socketBio(fd_) : nullptr;
  if (!bio) {
    if (ssl) SSL_free(ssl);
    SSL_CTX_free(ctx);
    return fail("tls: cannot set up a session");
  }
  SSL_set_bio(ssl, bio, bio);
  bool isIp = IpAddress::parse(tls.serverName).has_value();
  if (!isIp && !tls.serverName.empty()) SSL_set_tlsext_host_name(ssl, tls.serverName.c_str());
  if (tls.verify) {
    SSL_CTX_set_default_verify_paths(ctx);
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (isIp) {
      std::string bare = tls.serverName;
      if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
      X509_VERIFY_PARAM_set1_ip_asc(param, bare.c_str());
    } else {
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      SSL_set1_host(ssl, tls.serverName.c_str());
    }
  } else {
    SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
  }

  ERR_clear_error();
  for (;;) {
    int r = SSL_connect(ssl);
    if (r == 1) break;
    int e = SSL_get_error(ssl, r);
    Status waited;
    if (e == SSL_ERROR_WANT_READ) {
      waited = waitFd(POLLIN);
    } else if (e == SSL_ERROR_WANT_WRITE) {
      waited = waitFd(POLLOUT);
    } else {
      std::string reason = tlsReason(ssl, e);
      SSL_free(ssl);
      SSL_CTX_free(ctx);
      return fail("tls handshake: " + reason);
    }
    if (!waited) {
      SSL_free(ssl);
      SSL_CTX_free(ctx);
      return fail("tls handshake: " + waited.error().text);
    }
  }
  ssl_ = ssl;
  ctx_ = ctx;
  return {};
}

Status SmtpClient::startTls(const TlsSettings& tls) {
  // Anything the server sent before the handshake is not part of the encrypted conversation.
  inbuf_.clear();
  return handshake(tls);
}

Result<std::size_t> SmtpClient::readSome(char* buf, std::size_t n) {
  for (;;) {
    if (ssl_) {
      ERR_clear_error();
      std::size_t got = 0;
      if (SSL_read_ex(ssl_, buf, n, &got) == 1) return got;
      int e = SSL_get_error(ssl_, 0);
      Status waited;
      if (e == SSL_ERROR_WANT_READ) waited = waitFd(POLLIN);
      else if (e == SSL_ERROR_WANT_WRITE) waited = waitFd(POLLOUT);
      else if (e == SSL_ERROR_ZERO_RETURN) return fail(std::string(kSmtpEOF));
      else return fail(tlsReason(ssl_, e));
      if (!waited) return std::unexpected(waited.error());
      continue;
    }
    ssize_t got = ::recv(fd_, buf, n, 0);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) return fail(std::string(kSmtpEOF));
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(std::strerror(errno));
    if (auto waited = waitFd(POLLIN); !waited) return std::unexpected(waited.error());
  }
}

Result<std::string> SmtpClient::readLine() {
  for (;;) {
    if (std::size_t nl = inbuf_.find('\n'); nl != std::string::npos) {
      std::string line = inbuf_.substr(0, nl);
      inbuf_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (inbuf_.size() > kMaxReply) return fail("reply line too long");
    char buf[4096];
    auto got = readSome(buf, sizeof buf);
    if (!got) return std::unexpected(got.error());
    inbuf_.append(buf, *got);
  }
}

Result<SmtpReply> SmtpClient::readReply() {
  SmtpReply reply;
  std::size_t total = 0;
  for (;;) {
    auto line = readLine();
    if (!line) return std::unexpected(line.error());
    total += line->size();
    if (total > kMaxReply) return fail("reply too long");
    const std::string& l = *line;
    if (l.size() < 3 || !std::isdigit(static_cast<unsigned char>(l[0])) ||
        !std::isdigit(static_cast<unsigned char>(l[1])) || !std::isdigit(static_cast<unsigned char>(l[2])) ||
        (l.size() > 3 && l[3] != ' ' && l[3] != '-'))
      return fail("malformed reply: " + l.substr(0, 80));
    int code = (l[0] - '0') * 100 + (l[1] - '0') * 10 + (l[2] - '0');
    if (!reply.lines.empty() && code != reply.code) return fail("malformed reply: " + l.substr(0, 80));
    reply.code = code;
    reply.lines.push_back(l.size() > 4 ? l.substr(4) : "");
    if (l.size() == 3 || l[3] == ' ') return reply;
  }
}

Status SmtpClient::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (ssl_) {
      ERR_clear_error();
      std::size_t sent = 0;
      if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &sent) == 1) {
        bytes.remove_prefix(sent);
        continue;
      }
      int e = SSL_get_error(ssl_, 0);
      Status waited;
      if (e == SSL_ERROR_WANT_READ) waited = waitFd(POLLIN);
      else if (e == SSL_ERROR_WANT_WRITE) waited = waitFd(POLLOUT);
      else return fail(tlsReason(ssl_, e));
      if (!waited) return waited;
      continue;
    }
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      if (errno == EPIPE || errno == ECONNRESET) return fail(std::string(kSmtpEOF));
      return fail(std::strerror(errno));
    }
    if (auto waited = waitFd(POLLOUT); !waited) return waited;
  }
  return {};
}

Result<SmtpReply> SmtpClient::command(std::string_view line) {
  if (line.find_first_of("\r\n") != std::string_view::npos) return fail("a command may not hold a line break");
  std::string out(line);
  out += "\r\n";
  if (auto ok = write(out); !ok) return std::unexpected(ok.error());
  return readReply();
}

}  // namespace zozuv
