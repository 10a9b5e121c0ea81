#include "web/app.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/base64.h"
#include "common/log.h"
#include "common/text.h"
#include "web/messages.h"
#include "web/routes.h"

namespace zozuv {
namespace {

// One detached thread per connection, so a long export or a slow client never holds up
// another request. shutdown() waits for the running ones, as the server expects.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      active_++;
    }
    try {
      std::thread([this, fn] {
        fn();
        finished();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: serve this connection on the accepting task rather than drop it.
      fn();
      finished();
    }
  }
  void shutdown() override {
    std::unique_lock lock(mu_);
    done_.wait(lock, [this] { return active_ == 0; });
  }

 private:
  void finished() {
    std::lock_guard lock(mu_);
    active_--;
    done_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable done_;
  int active_ = 0;
};

constexpr std::uint64_t kMaxWholeBody = 4294967297ull;  // the largest upload limit plus one byte

// A body the server has already read, handed out under the same limits as a streamed one.
BodyReader readerOf(const std::string& body) {
  return BodyReader([&body](std::uint64_t limit, const BodyReader::Take& take) -> Status {
    if (body.size() > limit) return fail(kBodyTooLong);
    return take(body.data(), body.size());
  });
}

bool carriesBody(const httplib::Request& req) {
  std::string len = req.get_header_value("Content-Length");
  return (!len.empty() && len != "0") || req.has_header("Transfer-Encoding");
}

// A body still on the connection: read at most limit + 1 bytes, so a longer one is noticed
// without holding more than that. `whole` tells whether the connection was read to its end.
BodyReader readerOf(const httplib::ContentReader& reader, bool& whole, bool hasBody) {
  return BodyReader([&reader, &whole, hasBody](std::uint64_t limit, const BodyReader::Take& take) -> Status {
    // Without a length or chunks a request has no body; the reader would wait for more.
    if (!hasBody) {
      whole = true;
      return {};
    }
    std::uint64_t got = 0;
    bool tooLong = false;
    Status taken;
    bool ok = reader([&](const char* data, size_t n) {
      if (got + n > limit) {
        tooLong = true;
        return false;
      }
      got += n;
      taken = take(data, n);
      return taken.has_value();
    });
    if (tooLong) return fail(kBodyTooLong);
    if (!taken) return taken;
    if (!ok) return fail(kBodyReadFailed);
    whole = true;
    return {};
  });
}

// The password of "Authorization: Basic ..."; the user name is not needed.
std::optional<std::string> basicPassword(const httplib::Request& req) {
  std::string h = req.get_header_value("Authorization");
  if (h.size() < 6) return std::nullopt;
  if (asciiLower(h.substr(0, 6)) != "basic ") return std::nullopt;
  auto plain = decodeBase64(std::string_view(h).substr(6));
  if (!plain) return std::nullopt;
  auto colon = plain->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return plain->substr(colon + 1);
}

// Equal lengths, then every byte compared, so the time does not tell where they differ.
bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); i++) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// A base-10 integer with an optional sign and nothing around it.
std::optional<std::int64_t> parseInt(std::string_view s) {
  std::string_view v = s.starts_with('+') ? s.substr(1) : s;
  if (v.empty() || (v[0] == '-' && s[0] == '+')) return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

std::string firstParam(const httplib::Request& req, const std::string& key) {
  return req.has_param(key) ? req.get_param_value(key) : std::string();
}

template <class J>
void writeJSONOf(httplib::Response& res, int status, const J& v) {
  if (allFinite(v)) {
    writeJSONText(res, status, dumpJson(v));
  } else {
    writeJSONText(res, 500, "{\"error\":\"internal\"}");
  }
}

}  // namespace

Result<std::string> BodyReader::operator()(std::uint64_t limit) const {
  std::string out;
  auto st = source_(limit, [&out](const char* data, std::size_t n) -> Status {
    out.append(data, n);
    return {};
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

Result<std::uint64_t> BodyReader::toFile(const std::string& path, std::uint64_t limit) const {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("create {}: {}", path, std::strerror(errno)));
  std::uint64_t size = 0;
  auto st = source_(limit, [&](const char* data, std::size_t n) -> Status {
    while (n > 0) {
      ssize_t w = ::write(fd, data, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return fail(fmt::format("write {}: {}", path, std::strerror(w < 0 ? errno : EIO)));
      data += w;
      n -= static_cast<std::size_t>(w);
      size += static_cast<std::uint64_t>(w);
    }
    return {};
  });
  if (st && ::close(fd) != 0) st = fail(fmt::format("write {}: {}", path, std::strerror(errno)));
  else if (!st) ::close(fd);
  if (!st) {
    ::unlink(path.c_str());
    return std::unexpected(st.error());
  }
  return size;
}

void writeJSONText(httplib::Response& res, int status, std::string body) {
  res.content_provider_ = nullptr;
  res.content_length_ = 0;
  res.is_chunked_content_provider_ = false;
  res.status = status;
  // Moved in: the library's set_content copies, and a reply can be megabytes.
  res.body = std::move(body);
  setHeader(res, "Content-Type", "application/json; charset=utf-8");
  setHeader(res, "Cache-Control", "no-store");
  setHeader(res, "X-Content-Type-Options", "nosniff");
}

void writeJSONFrom(httplib::Response& res, int status, const std::string& body) {
  res.body.clear();
  res.status = status;
  res.set_content_provider(body.size(), "application/json; charset=utf-8",
                           [&body](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(body.data() + offset, length);
                           });
  setHeader(res, "Content-Type", "application/json; charset=utf-8");
  setHeader(res, "Cache-Control", "no-store");
  setHeader(res, "X-Content-Type-Options", "nosniff");
}

namespace {

[[noreturn]] void endProcess(int code) {
  std::fflush(nullptr);
  // Other tasks still run; ending at once avoids tearing down objects they use.
  std::_Exit(code);
}

}  // namespace

App::App(Monitor& mon, std::string password, bool localOnly, std::function<void()> quit,
         std::vector<std::string> fontDirs)
    : mon_(mon),
      password_(std::move(password)),
      localOnly_(localOnly),
      quit_(std::move(quit)),
      fontDirs_(std::move(fontDirs)),
      exit_(endProcess) {
  addCoreRoutes();
  addSubsystemRoutes(*this);
}

void App::addRead(std::string path, ReadRoute fn) { readRoutes_.emplace(std::move(path), std::move(fn)); }
void App::addUpload(std::string path, UploadRoute fn) {
  uploadRoutes_.emplace(std::move(path), std::move(fn));
}
void App::addAction(std::string path, ActionRoute fn) {
  actionRoutes_.emplace(std::move(path), std::move(fn));
}

void App::setExit(std::function<void(int)> exitFn) { exit_ = std::move(exitFn); }

void App::addTestRoute(std::string path, TestRoute fn) { testRoutes_[std::move(path)] = std::move(fn); }

void App::install(httplib::Server& srv) {
  srv.new_task_queue = [] { return new ThreadPerConnection; };
  srv.set_read_timeout(10, 0);
  // No time-out but the header read: a large download to a slow client must not be cut, and
  // an idle keep-alive connection lasts as long as a header read may.
  srv.set_write_timeout(3600, 0);
  srv.set_keep_alive_timeout(10);
  srv.set_keep_alive_max_count(100000);
  srv.set_payload_max_length(kMaxWholeBody);
  auto plain = [this](const httplib::Request& req, httplib::Response& res) { ServeHTTP(req, res); };
  auto streamed = [this](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) {
    bool whole = false;
    bool hasBody = carriesBody(req);
    ServeHTTP(req, res, readerOf(reader, whole, hasBody));
    // Bytes left unread would be taken for the next request on this connection.
    if (!whole && hasBody) setHeader(res, "Connection", "close");
  };
  const std::string any = ".*";
  srv.Get(any, plain);
  srv.Options(any, plain);
  srv.Post(any, streamed);
  srv.Put(any, streamed);
  srv.Patch(any, streamed);
  srv.Delete(any, streamed);
}

void App::ServeHTTP(const httplib::Request& req, httplib::Response& res) {
  ServeHTTP(req, res, readerOf(req.body));
}

void App::ServeHTTP(const httplib::Request& req, httplib::Response& res, const BodyReader& body) {
  if (!auth(req, res)) return;
  try {
    dispatch(req, res, body);
  } catch (const std::exception& e) {
    logLine(std::string("panic: ") + e.what());
    writeJSON(res, 500, json{{"error", std::string(kMsgInternal) + e.what()}});
  } catch (...) {
    logLine("panic: unknown fault");
    writeJSON(res, 500, json{{"error", std::string(kMsgInternal) + "unknown fault"}});
  }
}

void App::dispatch(const httplib::Request& req, httplib::Response& res, const BodyReader& body) {
  Status st;
  if (req.method == "GET" || req.method == "HEAD") {
    st = get(req, res);
  } else if (req.method == "POST") {
    st = post(req, res, body);
  } else {
    st = fail("method not allowed");
  }
  if (!st) writeJSON(res, 400, json{{"error", st.error().text}});
}

bool App::auth(const httplib::Request& req, httplib::Response& res) const {
  if (password_.empty()) {
    // Without a password the only guard is that the server is reached on loopback; a page of
    // another site whose name was made to point at 127.0.0.1 (DNS rebinding) still sends its
    // own name in Host, so only loopback names are served.
    if (loopbackHost(wholeHeader(req, "Host"))) return true;
    writeJSON(res, 403, json{{"error", "forbidden"}});
    return false;
  }
  auto given = basicPassword(req);
  if (given && sameSecret(*given, password_)) return true;
  res.status = 401;
  res.set_content("Authentication required\n", "text/plain; charset=utf-8");
  setHeader(res, "WWW-Authenticate", "Basic realm=\"Zozuv\", charset=\"UTF-8\"");
  setHeader(res, "Connection", "close");
  setHeader(res, "X-Content-Type-Options", "nosniff");
  return false;
}

Status App::get(const httplib::Request& req, httplib::Response& res) {
  if (auto it = readRoutes_.find(req.path); it != readRoutes_.end()) return it->second(req, res);
  if (req.path.starts_with("/fonts/") && serveFont(req, res)) return {};
  if (auto it = testRoutes_.find(req.path); it != testRoutes_.end()) return it->second(req, res);
  writeJSON(res, 404, json{{"error", "not found"}});
  return {};
}

Status App::post(const httplib::Request& req, httplib::Response& res) {
  return post(req, res, readerOf(req.body));
}

void App::addCoreRoutes() {
  auto read = [this](std::string path, Status (App::*fn)(const httplib::Request&, httplib::Response&)) {
    addRead(std::move(path), [this, fn](const httplib::Request& q, httplib::Response& r) { return (this->*fn)(q, r); });
  };
  read("/", &App::getPage);
  read("/index.html", &App::getPage);
  read("/icon.png", &App::getIcon);
  read("/favicon.ico", &App::getFavicon);
  read("/api/status", &App::getStatus);
  read("/api/history", &App::getHistory);
  read("/api/wall", &App::getWall);
  read("/api/events", &App::getEvents);
  read("/api/report", &App::getReport);
  read("/api/smoke", &App::getSmoke);
  read("/api/export.csv", &App::getExportCSV);
  read("/api/info", &App::getInfo);
  read("/api/ui", &App::getUI);

  auto action = [this](std::string path,
                       Status (App::*fn)(const httplib::Request&, httplib::Response&, const PostBody&)) {
    addAction(std::move(path), [this, fn](const httplib::Request& q, httplib::Response& r, const PostBody& b) {
      return (this->*fn)(q, r, b);
    });
  };
  action("/api/targets/add", &App::postTargetsAdd);
  action("/api/targets/update", &App::postTargetsUpdate);
  action("/api/targets/delete", &App::postTargetsDelete);
  action("/api/targets/reorder", &App::postTargetsReorder);
  action("/api/settings", &App::postSettings);
  action("/api/ui", &App::postUI);
  action("/api/quit", &App::postQuit);
}

void writeJSON(httplib::Response& res, int status, const json& v) { writeJSONOf(res, status, v); }
void writeJSON(httplib::Response& res, int status, const ojson& v) { writeJSONOf(res, status, v); }

void replyOK(httplib::Response& res) { writeJSON(res, 200, json{{"ok", true}}); }

std::string textOf(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string wholeHeader(const httplib::Request& req, const std::string& key) {
  auto it = req.headers.find(key);
  return it == req.headers.end() ? std::string() : it->second;
}

bool loopbackHost(std::string_view host) {
  for (unsigned char c : host) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  std::string_view name = host;
  std::string_view port;
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else if (size_t colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (port.empty()) return false;
  }
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  std::string text(name);
  if (host.starts_with('[')) {
    in6_addr a6{};
    if (::inet_pton(AF_INET6, text.c_str(), &a6) != 1) return false;
    return IN6_IS_ADDR_LOOPBACK(&a6) || (IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127);
  }
  if (asciiLower(text) == "localhost") return true;
  in_addr a4{};
  return ::inet_pton(AF_INET, text.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

void setHeader(httplib::Response& res, const std::string& key, const std::string& value) {
  res.headers.erase(key);
  res.headers.emplace(key, value);
}

Result<std::int64_t> qInt(const httplib::Request& req, const std::string& key) {
  auto n = parseInt(firstParam(req, key));
  if (!n) return fail(kMsgBadRequest);
  return *n;
}

double qFloat(const httplib::Request& req, const std::string& key, double def) {
  std::string s = firstParam(req, key);
  std::string_view v = s;
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || (v[0] == '-' && s[0] == '+')) return def;
  double x = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
  if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(x)) return def;
  return x;
}

std::vector<std::int64_t> parseIdList(std::string_view text) {
  std::vector<std::int64_t> ids;
  while (!text.empty()) {
    size_t comma = text.find(',');
    if (auto n = parseInt(trimSpace(text.substr(0, comma)))) ids.push_back(*n);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return ids;
}

}  // namespace zozuv
