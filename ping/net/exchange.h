// One HTTP request and its response header: what the report layer hands to
// the network and gets back, and the interface of whatever carries it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ping/error.h"
#include "ping/net/url.h"

namespace ping {

struct Request {
  std::string_view method;           // "HEAD", "GET" or "POST"
  const Url* url;                    // scheme http or https, with a host
  std::vector<std::string> headers;  // "Name: value", in wire order
  std::string_view body;             // sent with its length; POST only
  // The whole exchange must be over by then; none: no overall limit.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // A later report may follow in this process, so a connection left idle
  // may wait long for it and is to be closed once idle too long.
  bool idleWatch = false;
};

struct Response {
  int code = 0;
  std::string statusText;  // "404 Not Found": the status line after the version
  std::string location;    // trimmed; empty when absent
};

// True for a response that a report follows: 301, 302, 303, 307 or 308
// with a Location.
bool isRedirect(const Response& resp);

// What a reason ends with when the report's deadline cut the exchange short.
inline constexpr std::string_view kTimeLimitRemark =
    " (client time limit exceeded while awaiting headers)";

// Carries one request at a time to its server and back.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;

  // Sends req and waits for the final response header (interim 1xx responses
  // are skipped). The body is never read, except that up to 2048 bytes of a
  // redirect's are drained so that its connection can be reused. The error
  // is the connection layer's reason, ready to follow "<Method> \"<url>\": ".
  virtual Error roundTrip(const Request& req, Response& resp) = 0;
};

}  // namespace ping
