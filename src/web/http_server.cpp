#include "web/http_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/app.h"
#include "web/messages.h"

namespace zozuv {
namespace {

// Waits up to ms milliseconds for the socket to be ready for events; true when it is.
bool ready(int fd, short events, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, ms);
    if (n >= 0) return n > 0;
    if (errno != EINTR) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
  }
}

int millis(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

// The numeric address and port of one end of a socket (getpeername or getsockname).
void endpoint(int (*get)(int, sockaddr*, socklen_t*), int fd, std::string& ip, int& port) {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  if (get(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return;
  char host[NI_MAXHOST];
  char serv[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&a), n, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(serv);
  }
}

std::vector<std::string_view> pieces(std::string_view s, char sep) {
  // The library's own splitting (blanks around a piece trimmed, empty pieces dropped), so that
  // a long line is taken apart exactly as the library takes apart a short one.
  std::vector<std::string_view> out;
  httplib::detail::split(s.data(), s.data() + s.size(), sep,
                         [&out](const char* b, const char* e) { out.emplace_back(b, static_cast<size_t>(e - b)); });
  return out;
}

// One connection's bytes as the library reads them, buffered across the requests of the
// connection. The request line of each request is read here first: a line the library takes
// is handed over as it came; a longer one is handed over as a short line without its query,
// and restore() puts the whole target back into the request the library parsed.
class Connection : public httplib::Stream {
 public:
  Connection(int fd, int readMs, int writeMs) : fd_(fd), readMs_(readMs), writeMs_(writeMs) {}

  bool is_readable() const override { return buffered() || ready(fd_, POLLIN, readMs_); }
  // A client that shut its sending side after the request still reads the reply; a peer that
  // is gone makes the send itself fail.
  bool is_writable() const override { return ready(fd_, POLLOUT, writeMs_); }

  ssize_t read(char* ptr, size_t size) override {
    if (lineAt_ < line_.size()) return take(line_, lineAt_, ptr, size);
    if (at_ < len_) return take(buf_, at_, len_, ptr, size);
    if (!ready(fd_, POLLIN, readMs_)) return -1;
    if (size >= sizeof buf_) return receive(ptr, size);
    if (!fill()) return -1;
    return take(buf_, at_, len_, ptr, size);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    for (;;) {
      ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { endpoint(::getpeername, fd_, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { endpoint(::getsockname, fd_, ip, port); }
  socket_t socket() const override { return fd_; }

  // Waits for the next request of a kept-alive connection: false after keepAliveMs without a
  // byte, or as soon as the server stops listening.
  bool awaitRequest(int keepAliveMs, const std::atomic<socket_t>& listening) const {
    if (buffered()) return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(keepAliveMs);
    while (listening != INVALID_SOCKET) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (ready(fd_, POLLIN, static_cast<int>(std::min<std::int64_t>(left.count(), 100)))) return true;
    }
    return false;
  }

  // Reads the next request line and prepares what the library reads of it; false when the
  // connection ended or timed out before a whole line came.
  bool takeRequestLine() {
    line_.clear();
    lineAt_ = 0;
    target_.reset();
    query_.clear();
    tooLong_ = false;
    parsed_ = false;
    bool ended = false;
    for (;;) {
      if (at_ == len_ && !fill()) break;
      const char* b = buf_ + at_;
      size_t avail = len_ - at_;
      const void* lf = std::memchr(b, '\n', avail);
      size_t n = lf ? static_cast<size_t>(static_cast<const char*>(lf) - b) + 1 : avail;
      if (!tooLong_ && line_.size() + n > kMaxRequestLine) {
        tooLong_ = true;  // the rest of the line is read and dropped
        line_.append(b, std::min(n, kMaxRequestLine - line_.size()));
      } else if (!tooLong_) {
        line_.append(b, n);
      }
      at_ += n;
      if (lf) {
        ended = true;
        break;
      }
    }
    if (!ended) return false;
    if (tooLong_) {
      // The library reads the headers of a stand-in request; the 414 reply is chosen by the
      // empty target that restore() gives it.
      line_ = std::string(line_.substr(0, std::min<size_t>(line_.find(' '), 16))) + " / HTTP/1.1\r\n";
      return true;
    }
    if (line_.size() <= CPPHTTPLIB_REQUEST_URI_MAX_LENGTH) return true;
    shorten();
    return true;
  }

  // Gives the request the whole target of a shortened line (an empty one for a line over the
  // limit, which no parsed request line can have).
  void restore(httplib::Request& req) {
    parsed_ = true;
    if (tooLong_) {
      req.target.clear();
      return;
    }
    if (!target_) return;
    req.target = *target_;
    req.params.clear();
    if (!query_.empty()) httplib::detail::parse_query_text(query_, req.params);
  }

  bool tooLong() const { return tooLong_; }
  // Whether the library could parse the last request (its line and headers).
  bool parsed() const { return parsed_; }

 private:
  bool buffered() const { return lineAt_ < line_.size() || at_ < len_; }

  ssize_t receive(char* p, size_t n) {
    for (;;) {
      ssize_t got = ::recv(fd_, p, n, 0);
      if (got >= 0 || errno != EINTR) return got;
    }
  }

  bool fill() {
    if (!ready(fd_, POLLIN, readMs_)) return false;
    ssize_t n = receive(buf_, sizeof buf_);
    if (n <= 0) return false;
    at_ = 0;
    len_ = static_cast<size_t>(n);
    return true;
  }

  static ssize_t take(const std::string& from, size_t& at, char* ptr, size_t size) {
    size_t n = std::min(size, from.size() - at);
    std::memcpy(ptr, from.data() + at, n);
    at += n;
    return static_cast<ssize_t>(n);
  }
  static ssize_t take(const char* from, size_t& at, size_t len, char* ptr, size_t size) {
    size_t n = std::min(size, len - at);
    std::memcpy(ptr, from + at, n);
    at += n;
    return static_cast<ssize_t>(n);
  }

  // A line longer than the library takes: handed over with the path alone, the query kept
  // aside. A line the library would refuse is handed over as one it refuses the same way.
  void shorten() {
    std::string_view text = line_;
    const std::string refused = "-\r\n";
    if (!text.ends_with("\r\n")) {
      line_ = refused;
      return;
    }
    text.remove_suffix(2);
    auto parts = pieces(text, ' ');
    if (parts.size() != 3) {
      line_ = refused;
      return;
    }
    auto targetParts = pieces(parts[1], '?');
    if (targetParts.empty() || targetParts.size() > 2) {
      line_ = refused;
      return;
    }
    std::string shortLine =
        std::string(parts[0]) + " " + std::string(targetParts[0]) + " " + std::string(parts[2]) + "\r\n";
    if (shortLine.size() > CPPHTTPLIB_REQUEST_URI_MAX_LENGTH) {
      // A path this long names no route: answered as over the limit.
      tooLong_ = true;
      line_ = std::string(parts[0]) + " / HTTP/1.1\r\n";
      return;
    }
    target_ = std::string(parts[1]);
    if (targetParts.size() == 2) query_ = std::string(targetParts[1]);
    line_ = std::move(shortLine);
  }

  int fd_;
  int readMs_, writeMs_;
  std::string line_;  // the request line as the library is to read it
  size_t lineAt_ = 0;
  char buf_[16384];
  size_t at_ = 0, len_ = 0;
  std::optional<std::string> target_;  // the whole target of a shortened line
  std::string query_;
  bool tooLong_ = false;
  bool parsed_ = false;
};

}  // namespace

HttpServer::HttpServer() {
  set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!req.target.empty()) return HandlerResponse::Unhandled;
    writeJSON(res, 414, json{{"error", kMsgBadRequest}});
    setHeader(res, "Connection", "close");
    return HandlerResponse::Handled;
  });
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  Connection conn(sock, millis(read_timeout_sec_, read_timeout_usec_), millis(write_timeout_sec_, write_timeout_usec_));
  bool ret = false;
  for (size_t left = keep_alive_max_count_; left > 0; left--) {
    if (!conn.awaitRequest(static_cast<int>(keep_alive_timeout_sec_ * 1000), svr_sock_)) break;
    if (!conn.takeRequestLine()) break;
    bool closed = false;
    ret = process_request(conn, left == 1, closed, [&conn](httplib::Request& req) { conn.restore(req); });
    // After a request that could not be parsed, or a line over the limit, the rest of that
    // request is not read and would be taken for the next one: the connection ends with the
    // reply.
    if (!ret || closed || !conn.parsed() || conn.tooLong()) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ret;
}

}  // namespace zozuv
