#include "ping/report/client.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "ping/base/base64.h"
#include "ping/base/quote.h"
#include "ping/base/text.h"

namespace ping {
namespace {

using std::chrono::steady_clock;

constexpr size_t kBodyLimit = 10000;
constexpr int kMaxRequests = 10;
constexpr char kUserAgent[] = "kelvane (+" KELVANE_HOMEPAGE ")";

// Reads src to its end and keeps its last kBodyLimit bytes in out: a long
// source costs no more memory than a short one. The buffer is left
// uninitialised, so a short source touches only the pages it fills.
Error readTail(Source& src, std::string& out) {
  constexpr size_t kChunk = 32768;
  std::unique_ptr<char[]> buf(new char[kBodyLimit + kChunk]);
  size_t had = 0;
  for (;;) {
    size_t n = 0;
    Error err = src.Read(std::span<char>(buf.get() + had, kChunk), n);
    had += std::min(n, kChunk);
    if (err || n == 0) {
      out.assign(buf.get(), had);
      return err;
    }
    if (had > kBodyLimit) {
      std::memmove(buf.get(), buf.get() + had - kBodyLimit, kBodyLimit);
      had = kBodyLimit;
    }
  }
}

// "Head", "Post": the word that opens a request error.
std::string methodWord(std::string_view method) {
  std::string w(method);
  for (size_t i = 1; i < w.size(); i++) w[i] = lowerChar(w[i]);
  return w;
}

Error requestError(std::string_view method, std::string_view url,
                   const Error& reason) {
  return Error::Wrap(
      methodWord(method) + " " + quote(url) + ": " + reason.message(),
      {reason});
}

}  // namespace

Client::Client(RoundTripper* rt, Clock now) : rt_(rt), now_(std::move(now)) {}

// Sends the request and follows redirects; judges the last response.
Error Client::send(std::string_view method, Url url, std::string_view body,
                   bool idleWatch) {
  std::optional<steady_clock::time_point> deadline;
  std::string current(method);
  std::string referer;
  for (int n = 1;; n++) {
    if (url.scheme != "http" && url.scheme != "https")
      return requestError(
          method, url.redacted(),
          Error::New("unsupported protocol scheme " + quote(url.scheme)));
    if (url.host.empty())
      return requestError(method, url.redacted(),
                          Error::New("http: no Host in request URL"));

    // The deadline is fixed when the first request goes out.
    if (std::chrono::nanoseconds limit = limit_.load();
        n == 1 && limit.count() > 0)
      deadline =
          now_() + std::chrono::duration_cast<steady_clock::duration>(limit);
    if (deadline && now_() >= *deadline)
      return requestError(
          method, url.redacted(),
          Error::New("timeout" + std::string(kTimeLimitRemark)));
    Request req{
        current, &url,     requestHeaders(current, url, body.size(), referer),
        body,    deadline, idleWatch};
    Response resp;
    if (Error err = rt_->roundTrip(req, resp))
      return requestError(method, url.redacted(), err);

    if (!isRedirect(resp)) {
      if (resp.code >= 200 && resp.code <= 299) return {};
      return Error::New("http: " + resp.statusText);
    }
    if (n == kMaxRequests)
      return requestError(method, redactPassword(resp.location),
                          Error::New("stopped after 10 redirects"));
    Url next;
    if (Error err = resolveUrl(url, resp.location, next))
      return requestError(
          method, url.redacted(),
          Error::New("failed to parse Location header " + quote(resp.location) +
                     ": " + err.message()));
    if (resp.code <= 303 && current != "HEAD" && current != "GET") {
      current = "GET";
      body = {};
    }
    // No Referer from https to http: it would reveal the secure URL.
    referer =
        url.scheme == "https" && next.scheme == "http" ? "" : url.withoutUser();
    url = std::move(next);
  }
}

Error Client::exchange(std::string_view purl, std::string_view endpoint,
                       Source* body) {
  std::string payload;
  if (body != nullptr)
    if (Error err = readTail(*body, payload)) return err;

  Url url;
  if (Error err = parseUrl(requestUrl(purl, endpoint), url)) return err;
  // A start report is always followed by a final one. A single ping makes
  // one report, and its process ends right after: no connection to watch.
  bool earlier = reported_.exchange(true);
  bool idleWatch = endpoint == "start" || earlier;
  return send(payload.empty() ? "HEAD" : "POST", std::move(url), payload,
              idleWatch);
}

std::string requestUrl(std::string_view purl, std::string_view endpoint) {
  std::string url(purl);
  if (!url.empty() && url.back() == '/') url.pop_back();
  if (!endpoint.empty()) {
    url += '/';
    url += endpoint;
  }
  return url;
}

std::vector<std::string> requestHeaders(std::string_view method, const Url& url,
                                        size_t bodyLen,
                                        std::string_view referer) {
  std::vector<std::string> h;
  h.push_back("Host: " + url.host);
  h.push_back(std::string("User-Agent: ") + kUserAgent);
  if (method == "POST")
    h.push_back("Content-Length: " + std::to_string(bodyLen));
  if (url.hasUser)
    h.push_back("Authorization: Basic " +
                base64(url.user + ":" + url.password));
  if (!referer.empty()) h.push_back("Referer: " + std::string(referer));
  if (method != "HEAD") h.push_back("Accept-Encoding: gzip");
  return h;
}

}  // namespace ping
