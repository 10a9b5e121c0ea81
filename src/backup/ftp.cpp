// A small FTP client of our own: one control connection with a line reader, passive data
// connections, every exchange under a time limit.
#include "backup/ftp.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "backup/ftp_reply.h"
#include "desktop/secret.h"
#include "common/text.h"
#include "net/ip_address.h"
#include "net/resolver.h"

namespace zozuv {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kConnectLimit = 15s;
constexpr auto kCommandLimit = 30s;
constexpr auto kTransferLimit = 2h;
constexpr auto kConfirmLimit = 10min;
constexpr std::size_t kReadChunk = 4096;

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits until fd is ready for `events` or the deadline passes.
Status waitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, remainingMs(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("poll: ") + std::strerror(errno));
    if (n == 0) return fail("i/o timeout");
    return {};
  }
}

// One TCP connection with deadlines on every step.
class Conn {
 public:
  Conn() = default;
  Conn(Conn&& o) noexcept : fd_(std::exchange(o.fd_, -1)), lines_(std::move(o.lines_)) {}
  Conn& operator=(Conn&& o) noexcept {
    if (this != &o) {
      closeQuietly();
      fd_ = std::exchange(o.fd_, -1);
      lines_ = std::move(o.lines_);
    }
    return *this;
  }
  ~Conn() { closeQuietly(); }

  static Result<Conn> dial(const IpAddress& addr, std::uint16_t port, Clock::duration limit) {
    Clock::time_point deadline = Clock::now() + limit;
    sockaddr_storage sa{};
    socklen_t len = addr.toSockaddr(port, sa);
    Conn c;
    c.fd_ = ::socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd_ < 0) return fail(std::string("socket: ") + std::strerror(errno));
    if (::connect(c.fd_, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
      if (errno != EINPROGRESS) return fail(fmt::format("dial tcp {}: {}", endpoint(addr, port), std::strerror(errno)));
      if (auto st = waitReady(c.fd_, POLLOUT, deadline); !st)
        return fail(fmt::format("dial tcp {}: {}", endpoint(addr, port), st.error().text));
      int err = 0;
      socklen_t elen = sizeof err;
      ::getsockopt(c.fd_, SOL_SOCKET, SO_ERROR, &err, &elen);
      if (err != 0) return fail(fmt::format("dial tcp {}: {}", endpoint(addr, port), std::strerror(err)));
    }
    return c;
  }

  static std::string endpoint(const IpAddress& addr, std::uint16_t port) {
    return addr.isV6() ? fmt::format("[{}]:{}", addr.text(), port) : fmt::format("{}:{}", addr.text(), port);
  }

  Status write(std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (auto st = waitReady(fd_, POLLOUT, deadline); !st) return fail("write: " + st.error().text);
        continue;
      }
      return fail(std::string("write: ") + std::strerror(n < 0 ? errno : EIO));
    }
    return {};
  }

  // One line without its CR LF.
  Result<std::string> readLine(Clock::time_point deadline) {
    for (;;) {
      auto line = lines_.next();
      if (!line) return std::unexpected(line.error());
      if (*line) return std::move(**line);
      char chunk[kReadChunk];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n > 0) {
        lines_.add(std::string_view(chunk, static_cast<size_t>(n)));
        continue;
      }
      if (n == 0) return fail("EOF");
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (auto st = waitReady(fd_, POLLIN, deadline); !st) return fail("read: " + st.error().text);
        continue;
      }
      return fail(std::string("read: ") + std::strerror(errno));
    }
  }

  // Ends the sending side and closes; an error when the peer had already reset it.
  Status close() {
    int fd = std::exchange(fd_, -1);
    if (fd < 0) return {};
    int err = 0;
    socklen_t elen = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen);
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) return fail(std::string("close: ") + std::strerror(err));
    return {};
  }

 private:
  void closeQuietly() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  FtpLines lines_;
};

class FtpConn {
 public:
  FtpConn(Conn conn, IpAddress addr) : conn_(std::move(conn)), addr_(addr) {}

  void setLimit(Clock::duration d) { limit_ = d; }

  std::expected<FtpReply, FtpRefusal> reply() {
    Clock::time_point deadline = Clock::now() + limit_;
    return readFtpReply([&] { return conn_.readLine(deadline); });
  }

  // Sends a command and checks its reply against the accepted codes (a single digit accepts
  // its whole class).
  std::expected<FtpReply, FtpRefusal> cmd(std::initializer_list<int> accepted, const std::string& line) {
    if (auto st = conn_.write(line + "\r\n", Clock::now() + limit_); !st) return std::unexpected(FtpRefusal{{}, st.error()});
    auto r = reply();
    if (!r) return r;
    for (int a : accepted) {
      if (r->code == a || (a < 10 && r->code / 100 == a)) return r;
    }
    return std::unexpected(FtpRefusal{*r, Error{fmt::format("{} {}", r->code, r->text)}});
  }

  Result<Conn> dataConn() {
    if (auto r = cmd({229}, "EPSV")) {
      if (auto port = epsvPort(r->text)) return Conn::dial(addr_, *port, limit_);
    }
    auto r = cmd({227}, "PASV");
    if (!r) return std::unexpected(r.error().error);
    auto port = pasvPort(r->text);
    if (!port) return fail("پاسخ PASV نامعتبر: " + r->text);
    // The address in the reply is ignored: behind NAT it names a private one, and following
    // it would let the server send us anywhere.
    return Conn::dial(addr_, *port, limit_);
  }

 private:
  Conn conn_;
  IpAddress addr_;
  Clock::duration limit_ = kCommandLimit;
};

// Text that goes into a command line must not end it early: a CR or LF in a name or password
// would smuggle in commands of its own.
bool oneLine(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

std::string joined(const std::string& err, const std::string& text) {
  return std::string(trimSpace(err + " " + text));
}

}  // namespace

Status ftpUpload(const std::string& local, const std::string& remoteName, const BackupCfg& b) {
  std::string host(trimSpace(b.host));
  if (host.empty()) return fail("آدرس سرور FTP را وارد کنید");
  std::uint16_t port = b.port < 1 || b.port > 65535 ? 21 : static_cast<std::uint16_t>(b.port);
  std::string user = b.user.empty() ? "anonymous" : b.user;
  std::string password = unprotectSecret(b.password);
  std::string dir = b.remote_dir;
  for (char& c : dir)
    if (c == '\\') c = '/';
  dir = std::string(trimSpace(dir));
  if (!oneLine(user) || !oneLine(password) || !oneLine(dir) || !oneLine(remoteName))
    return fail("نام کاربری، رمز یا پوشه FTP نویسه نامعتبر دارد");

  // Connect: the name looked up and the connection made within the same 15 seconds.
  auto start = Clock::now();
  auto addrs = systemResolver().lookup(host, std::chrono::duration_cast<std::chrono::milliseconds>(kConnectLimit));
  if (!addrs || addrs->empty())
    return fail("اتصال به سرور FTP ممکن نشد: " + (addrs ? std::string("no address") : addrs.error().text));
  auto conn = Conn::dial(addrs->front(), port, kConnectLimit - (Clock::now() - start));
  if (!conn) return fail("اتصال به سرور FTP ممکن نشد: " + conn.error().text);
  FtpConn ftp(std::move(*conn), addrs->front());

  auto greeting = ftp.reply();
  if (!greeting) return fail("سرور FTP پاسخ نداد: " + joined(greeting.error().error.text, greeting.error().reply.text));
  if (greeting->code < 200 || greeting->code > 299) return fail("سرور FTP پاسخ نداد: " + joined("", greeting->text));

  auto u = ftp.cmd({230, 331}, "USER " + user);
  if (!u) return fail("نام کاربری FTP پذیرفته نشد: " + u.error().error.text);
  if (u->code == 331) {
    if (auto p = ftp.cmd({230, 202}, "PASS " + password); !p)
      return fail("ورود به FTP ناموفق بود (نام کاربری یا رمز): " + p.error().error.text);
  }
  if (auto t = ftp.cmd({200}, "TYPE I"); !t) return std::unexpected(t.error().error);

  if (!dir.empty()) {
    if (dir.starts_with('/')) {
      if (auto r = ftp.cmd({250, 200}, "CWD /"); !r) return fail("پوشه ریشه FTP در دسترس نیست: " + r.error().error.text);
    }
    std::string_view rest = dir;
    while (!rest.empty()) {
      size_t slash = rest.find('/');
      std::string seg(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      if (seg.empty()) continue;
      if (ftp.cmd({250, 200}, "CWD " + seg)) continue;
      (void)ftp.cmd({257, 2, 5}, "MKD " + seg);  // an existing directory does no harm
      if (auto again = ftp.cmd({250, 200}, "CWD " + seg); !again)
        return fail(fmt::format("پوشه {} روی سرور FTP ساخته نشد: {}", seg, again.error().error.text));
    }
  }

  int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("open {}: {}", local, std::strerror(errno)));
  std::unique_ptr<int, void (*)(int*)> closeFile(&fd, [](int* f) { ::close(*f); });

  auto data = ftp.dataConn();
  if (!data) return fail("اتصال داده FTP برقرار نشد: " + data.error().text);
  std::string part = remoteName + ".part";
  if (auto s = ftp.cmd({125, 150}, "STOR " + part); !s) {
    (void)data->close();
    return fail("سرور FTP اجازه نوشتن نداد: " + s.error().error.text);
  }
  Clock::time_point deadline = Clock::now() + kTransferLimit;
  std::unique_ptr<char[]> buf(new char[1 << 16]);
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), 1 << 16);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      (void)data->close();
      return fail(fmt::format("read {}: {}", local, std::strerror(errno)));
    }
    if (n == 0) break;
    if (auto st = data->write(std::string_view(buf.get(), static_cast<size_t>(n)), deadline); !st) {
      (void)data->close();
      return fail("ارسال فایل به FTP قطع شد: " + st.error().text);
    }
  }
  if (auto st = data->close(); !st) return st;

  ftp.setLimit(kConfirmLimit);
  auto done = ftp.reply();
  if (!done) return fail("سرور FTP ذخیره فایل را تأیید نکرد: " + joined(done.error().error.text, done.error().reply.text));
  if (done->code < 200 || done->code > 299) return fail("سرور FTP ذخیره فایل را تأیید نکرد: " + joined("", done->text));
  ftp.setLimit(kCommandLimit);
  // Only a confirmed, complete file takes the archive's name.
  auto from = ftp.cmd({350}, "RNFR " + part);
  if (from) {
    if (auto to = ftp.cmd({2}, "RNTO " + remoteName); !to) from = std::unexpected(to.error());
  }
  if (!from) return fail("تغییر نام فایل روی سرور FTP ممکن نشد: " + from.error().error.text);
  (void)ftp.cmd({2}, "QUIT");
  return {};
}

}  // namespace zozuv
