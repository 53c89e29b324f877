// One HTTP request/response exchange over the process-wide transport. This
// is the only part of the library that knows libcurl.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ping/error.h"
#include "ping/url.h"

namespace ping::http {

struct Request {
  std::string_view method;           // "HEAD", "GET" or "POST"
  const Url* url;                    // scheme http or https, with a host
  std::vector<std::string> headers;  // "Name: value", in wire order
  std::string_view body;             // sent with its length; POST only
  // The whole exchange must be over by then; none: no overall limit.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

struct Response {
  int code = 0;
  std::string statusText;  // "404 Not Found": the status line after the version
  std::string location;    // trimmed; empty when absent
};

// True for a response that a report follows: 301, 302, 303, 307 or 308
// with a Location.
bool IsRedirect(const Response& resp);

// Sets up the process-wide transport unless it exists, so that its one-time
// cost is not charged to the time limit of the first report.
void Ready();

// Sends req and waits for the final response header (interim 1xx responses
// are skipped). The body is never read, except that up to 2048 bytes of a
// redirect's are drained so that its connection can be reused. The error is
// the connection layer's reason, ready to follow "<Method> \"<url>\": ".
// Calls are serialised; connections are kept for later calls.
Error RoundTrip(const Request& req, Response& resp);

}  // namespace ping::http
