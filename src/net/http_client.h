#pragma once
// The HTTP(S) client for the program's outbound requests (SMS services, the vendor list, the
// running-copy check). Every request is bounded: a time-out for each network wait, a limit for
// the whole exchange (redirects included) that holds even against a server sending one byte at a
// time, a cap on the reply body and on the number of redirects. HTTPS is verified against the
// system's certificate store (or a given file). Error texts name host:port only, never a path or
// query string, where SMS services take their keys.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace zozuv {

struct HttpHeader {
  std::string name;
  std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

// What happens to a reply body longer than HttpOptions::maxBody.
enum class OverBody {
  fail,      // the request fails
  truncate,  // the first maxBody bytes are kept and HttpReply::truncated is set
};

struct HttpOptions {
  std::chrono::milliseconds connectTimeout = std::chrono::seconds(10);
  std::chrono::milliseconds readTimeout = std::chrono::seconds(20);   // each wait for reply data
  std::chrono::milliseconds writeTimeout = std::chrono::seconds(20);  // each wait to send
  std::chrono::milliseconds totalLimit = std::chrono::seconds(60);    // the whole exchange
  std::size_t maxBody = std::size_t{1} << 20;
  OverBody overBody = OverBody::fail;
  // Redirects followed (301, 302, 303, 307, 308); one more fails the request. A redirect to
  // another host does not carry `headers` or credentials along, and https never goes to http.
  int maxRedirects = 5;
  HttpHeaders headers;  // sent with the request, after the client's own
  std::string caFile;   // PEM file of trusted certificates; empty: the system's store
};

struct HttpReply {
  int status = 0;
  HttpHeaders headers;  // as received, in order
  std::string body;     // the bytes as sent (no content decoding)
  bool truncated = false;

  // The first value of the named header (any case), or "".
  std::string header(std::string_view name) const;
};

// A reply of any status is a result; an error means no (complete) reply. The URL is http:// or
// https://, with an optional user:password@ sent as Basic credentials. Its bytes are sent as
// given, except that blanks, control and non-ASCII bytes are percent-escaped; a "+" stays a "+".
Result<HttpReply> httpGet(const std::string& url, const HttpOptions& options = {});
Result<HttpReply> httpPost(const std::string& url, const std::string& body, const std::string& contentType,
                           const HttpOptions& options = {});

}  // namespace zozuv
