// The ping client: builds a report's request, sends it with the redirect
// policy and the overall time limit, and judges the final status.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ping/error.h"
#include "ping/io.h"
#include "ping/net/exchange.h"
#include "ping/net/url.h"

namespace ping {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

class Client {
 public:
  // Sends through rt, which it does not own and which must outlive it; now
  // tells the time for the deadline.
  explicit Client(RoundTripper* rt, Clock now = std::chrono::steady_clock::now);

  // The overall time limit of each later report; zero or less means none.
  // Safe from any thread: a report reads it once, at its first request.
  void setTimeout(std::chrono::nanoseconds t) { limit_.store(t); }

  // The ping exchange: reads body to its end, sends its last 10000 bytes (a
  // HEAD when there are none) to purl extended by endpoint, follows
  // redirects, and fails unless the final status is 2xx. The error is the
  // body's read error, the URL's parse error, a request error ("Head
  // \"<url>\": <reason>") or a status error ("http: 404 Not Found"), not
  // yet marked as a report error. A connection it leaves idle is watched
  // (closed once idle too long) when a later report may follow: after a
  // start report, and from the second report of the client on.
  Error exchange(std::string_view purl, std::string_view endpoint,
                 Source* body);

 private:
  Error send(std::string_view method, Url url, std::string_view body,
             bool idleWatch);

  RoundTripper* rt_;
  Clock now_;
  std::atomic<std::chrono::nanoseconds> limit_{std::chrono::seconds(10)};
  std::atomic<bool> reported_{false};  // a report was made before
};

// purl without one trailing "/", then "/" and endpoint unless it is empty.
std::string requestUrl(std::string_view purl, std::string_view endpoint);

// The header lines of one hop in wire order. referer is empty for none.
std::vector<std::string> requestHeaders(std::string_view method, const Url& url,
                                        size_t bodyLen,
                                        std::string_view referer);

}  // namespace ping
