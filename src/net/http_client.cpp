// httpGet and httpPost over cpp-httplib's client. httplib bounds each network wait but not the
// exchange as a whole, and cannot cut a name look-up; so the exchange runs on a thread of its own
// that the caller stops waiting for at the limit. Its socket is then shut down, which ends the
// thread soon after. Redirects are followed here, not by httplib, to count them, to keep the
// caller's headers on the same host and to refuse a step down from https to http.
#include "net/http_client.h"
#include "common/text.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

namespace zozuv {
namespace {

using Clock = std::chrono::steady_clock;

bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

struct Url {
  bool https = false;
  std::string host;  // without brackets
  int port = 0;
  std::string target;  // path and query, escaped for the request line
  std::string user, password;

  bool defaultPort() const { return port == (https ? 443 : 80); }
  // host:port for error texts and the Host header; an IPv6 address in brackets.
  std::string hostPort() const {
    return fmt::format("{}:{}", host.find(':') != std::string::npos ? "[" + host + "]" : host, port);
  }
  std::string hostHeader() const {
    std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return defaultPort() ? h : h + ":" + std::to_string(port);
  }
  bool sameOrigin(const Url& o) const { return https == o.https && sameText(host, o.host) && port == o.port; }
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The bytes that may not stand in a request line as they are: blanks, controls, non-ASCII.
std::string escapeTarget(std::string_view s) {
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f)
      out += fmt::format("%{:02X}", u);
    else
      out += c;
  }
  return out;
}

bool validHost(std::string_view host, bool bracketed) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [bracketed](char c) {
    auto u = static_cast<unsigned char>(c);
    if (bracketed) return std::isxdigit(u) || c == ':' || c == '.';
    return std::isalnum(u) || c == '.' || c == '-' || c == '_';
  });
}

// Parse failures never repeat the address: it may carry a key.
Result<Url> parseUrl(std::string_view text) {
  Url url;
  auto schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos) return fail("invalid URL: no http:// or https://");
  std::string_view scheme = text.substr(0, schemeEnd);
  if (sameText(scheme, "https"))
    url.https = true;
  else if (!sameText(scheme, "http"))
    return fail("invalid URL: only http and https are supported");
  text.remove_prefix(schemeEnd + 3);

  std::string_view authority = text.substr(0, text.find_first_of("/?#"));
  std::string_view rest = text.substr(authority.size());
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    auto colon = info.find(':');
    url.user = percentDecode(info.substr(0, colon));
    if (colon != std::string_view::npos) url.password = percentDecode(info.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }
  std::string_view portText;
  bool bracketed = !authority.empty() && authority.front() == '[';
  if (bracketed) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("invalid URL: unclosed [ in the host");
    url.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return fail("invalid URL: bad host");
    if (!after.empty()) portText = after.substr(1);
  } else {
    auto colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  if (url.host.empty()) return fail("invalid URL: no host");
  if (!validHost(url.host, bracketed)) return fail("invalid URL: bad host");
  url.port = url.https ? 443 : 80;
  if (!portText.empty()) {
    if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return fail("invalid URL: bad port");
    url.port = std::stoi(std::string(portText));
    if (url.port < 1 || url.port > 65535) return fail("invalid URL: bad port");
  }

  rest = rest.substr(0, rest.find('#'));
  url.target = escapeTarget(rest);
  if (url.target.empty() || url.target.front() == '?') url.target.insert(0, "/");
  return url;
}

// The address a Location header names, read against the address that answered.
Result<Url> resolveLocation(const Url& base, const std::string& location) {
  std::string_view loc = location;
  loc = loc.substr(0, loc.find('#'));
  if (loc.find("://") != std::string_view::npos && loc.find("://") < loc.find_first_of("/?"))
    return parseUrl(loc);
  if (loc.substr(0, 2) == "//") return parseUrl((base.https ? "https:" : "http:") + std::string(loc));
  Url next = base;
  if (loc.empty()) return next;
  if (loc.front() == '/') {
    next.target = escapeTarget(loc);
  } else if (loc.front() == '?') {
    next.target = base.target.substr(0, base.target.find('?')) + escapeTarget(loc);
  } else {
    std::string path = base.target.substr(0, base.target.find('?'));
    next.target = path.substr(0, path.rfind('/') + 1) + escapeTarget(loc);
  }
  return next;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string describe(httplib::Error e) {
  switch (e) {
    case httplib::Error::Connection: return "cannot connect";
    case httplib::Error::ConnectionTimeout: return "connect timed out";
    case httplib::Error::BindIPAddress: return "cannot bind the local address";
    case httplib::Error::Read: return "reading the reply failed";
    case httplib::Error::Write: return "sending the request failed";
    case httplib::Error::SSLConnection: return "TLS handshake failed";
    case httplib::Error::SSLLoadingCerts: return "cannot load the trusted certificates";
    case httplib::Error::SSLServerVerification: return "server certificate not trusted";
    case httplib::Error::Compression: return "cannot decode the reply";
    default: return "request failed";
  }
}

std::string seconds(std::chrono::milliseconds d) { return fmt::format("{:g} s", d.count() / 1000.0); }

struct Request {
  std::string method;
  Url url;
  std::string body;
  std::string contentType;
  HttpHeaders headers;  // the caller's; dropped when a redirect leaves the host
};

// What the waiting caller and the exchange's thread share.
struct Exchange {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Result<HttpReply> result = fail("request failed");
  std::shared_ptr<httplib::ClientImpl> client;  // of the step in progress
  std::string where;                           // its host:port
  std::atomic<bool> abandoned = false;         // the caller has stopped waiting
};

std::shared_ptr<httplib::ClientImpl> makeClient(const Url& url, const HttpOptions& opt) {
  std::shared_ptr<httplib::ClientImpl> cli;
  if (url.https) {
    auto tls = std::make_shared<httplib::SSLClient>(url.host, url.port);
    if (!opt.caFile.empty()) tls->set_ca_cert_path(opt.caFile);
    // Without a file, OpenSSL's default paths: the system store (/etc/ssl/certs).
    tls->enable_server_certificate_verification(true);
    cli = tls;
  } else {
    cli = std::make_shared<httplib::ClientImpl>(url.host, url.port);
  }
  cli->set_connection_timeout(opt.connectTimeout);
  cli->set_read_timeout(opt.readTimeout);
  cli->set_write_timeout(opt.writeTimeout);
  cli->set_keep_alive(false);
  cli->set_follow_location(false);
  // httplib would turn a "+" into %2B; the caller's escaping is kept as it is instead.
  cli->set_url_encode(false);
  cli->set_decompress(false);
  if (!url.user.empty() || !url.password.empty()) cli->set_basic_auth(url.user, url.password);
  return cli;
}

// One request and reply. Sets `location` instead of reading the body when the reply is a
// redirect with somewhere to go.
Result<HttpReply> exchangeOnce(Exchange& ex, const Request& req, const HttpOptions& opt,
                               std::optional<std::string>& location) {
  const std::string where = req.url.hostPort();
  auto cli = makeClient(req.url, opt);
  {
    std::lock_guard lock(ex.mu);
    if (ex.abandoned) return fail(where + ": abandoned");
    ex.client = cli;
    ex.where = where;
  }

  httplib::Request hr;
  hr.method = req.method;
  hr.path = req.url.target;
  hr.headers.emplace("Host", req.url.hostHeader());
  hr.headers.emplace("User-Agent", "Zozuv");
  for (const HttpHeader& h : req.headers) {
    if (sameText(h.name, "Host") || sameText(h.name, "User-Agent")) hr.headers.erase(h.name);
    hr.headers.emplace(h.name, h.value);
  }
  if (req.method == "POST") {
    hr.body = req.body;
    if (!hr.has_header("Content-Type") && !req.contentType.empty()) hr.headers.emplace("Content-Type", req.contentType);
  }

  HttpReply reply;
  bool overCap = false;
  hr.response_handler = [&](const httplib::Response& res) {
    reply.status = res.status;
    for (const auto& [name, value] : res.headers) reply.headers.push_back({name, value});
    if (isRedirect(res.status) && res.has_header("Location")) {
      location = res.get_header_value("Location");
      return false;  // its body is of no use
    }
    return true;
  };
  hr.content_receiver = [&](const char* data, std::size_t n, uint64_t, uint64_t) {
    if (ex.abandoned) return false;
    if (reply.body.size() + n > opt.maxBody) {
      if (opt.overBody == OverBody::truncate) {
        reply.body.append(data, opt.maxBody - reply.body.size());
        reply.truncated = true;
      } else {
        overCap = true;
      }
      return false;
    }
    reply.body.append(data, n);
    return true;
  };

  httplib::Result res = cli->send(hr);
  {
    std::lock_guard lock(ex.mu);
    ex.client.reset();
  }
  if (res) {
    // httplib reads no body of a 204 and then never calls the response handler.
    if (reply.status == 0) {
      reply.status = res->status;
      for (const auto& [name, value] : res->headers) reply.headers.push_back({name, value});
    }
    return reply;
  }
  if (res.error() == httplib::Error::Canceled) {
    if (location || reply.truncated) return reply;
    if (overCap) return fail(fmt::format("{}: reply body larger than {} bytes", where, opt.maxBody));
    return fail(where + ": abandoned");
  }
  return fail(where + ": " + describe(res.error()));
}

Result<HttpReply> follow(Exchange& ex, Request req, const HttpOptions& opt) {
  for (int redirects = 0;; ++redirects) {
    std::optional<std::string> location;
    auto reply = exchangeOnce(ex, req, opt, location);
    if (!reply || !location) return reply;
    const std::string where = req.url.hostPort();
    if (redirects >= opt.maxRedirects)
      return fail(fmt::format("{}: too many redirects (more than {})", where, opt.maxRedirects));
    auto next = resolveLocation(req.url, *location);
    if (!next) return fail(where + ": redirect to an unusable address");
    if (req.url.https && !next->https) return fail(where + ": redirect from https to http refused");
    // The caller's headers and credentials are for the host asked, not for wherever it points.
    if (!next->sameOrigin(req.url)) {
      req.headers.clear();
    } else if (next->user.empty() && next->password.empty()) {
      next->user = req.url.user;
      next->password = req.url.password;
    }
    // Browsers' rule: 303, and 301/302 after a POST, go on as a GET without the body.
    if (reply->status == 303 || (req.method == "POST" && (reply->status == 301 || reply->status == 302))) {
      req.method = "GET";
      req.body.clear();
    }
    req.url = std::move(*next);
  }
}

Result<HttpReply> run(Request req, const HttpOptions& opt) {
  const std::string where = req.url.hostPort();
  auto ex = std::make_shared<Exchange>();
  ex->where = where;
  const auto deadline = Clock::now() + std::min<std::chrono::milliseconds>(opt.totalLimit, std::chrono::hours(24));
  try {
    std::thread([ex, req = std::move(req), opt] {
      Result<HttpReply> r = fail("request failed");
      try {
        r = follow(*ex, req, opt);
      } catch (const std::exception&) {
        // Thrown inside httplib (out of memory, a thread it could not start): no reply.
        r = fail(ex->where + ": request failed");
      }
      std::lock_guard lock(ex->mu);
      ex->result = std::move(r);
      ex->done = true;
      ex->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return fail(where + ": request failed: no thread to run it");
  }

  std::unique_lock lock(ex->mu);
  if (ex->cv.wait_until(lock, deadline, [&] { return ex->done; })) return std::move(ex->result);
  ex->abandoned = true;
  std::shared_ptr<httplib::ClientImpl> cli = ex->client;
  std::string at = ex->where;
  lock.unlock();
  // stop() waits while httplib connects; a thread of its own keeps the caller from waiting too.
  if (cli) {
    try {
      std::thread([cli] { cli->stop(); }).detach();
    } catch (const std::system_error&) {
      // Its own time-outs still end the exchange.
    }
  }
  return fail(fmt::format("{}: no complete reply within {}", at, seconds(opt.totalLimit)));
}

}  // namespace

std::string HttpReply::header(std::string_view name) const {
  for (const HttpHeader& h : headers)
    if (sameText(h.name, name)) return h.value;
  return "";
}

Result<HttpReply> httpGet(const std::string& url, const HttpOptions& options) {
  auto parsed = parseUrl(url);
  if (!parsed) return std::unexpected(parsed.error());
  return run(Request{"GET", std::move(*parsed), "", "", options.headers}, options);
}

Result<HttpReply> httpPost(const std::string& url, const std::string& body, const std::string& contentType,
                           const HttpOptions& options) {
  auto parsed = parseUrl(url);
  if (!parsed) return std::unexpected(parsed.error());
  return run(Request{"POST", std::move(*parsed), body, contentType, options.headers}, options);
}

}  // namespace zozuv
