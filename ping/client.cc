// The reports and the ping exchange: request building, redirects, time limit.
#include "ping/client.h"

#include <chrono>
#include <optional>

#include "ping/http.h"
#include "ping/ping.h"
#include "ping/quote.h"

namespace ping {

// report passes every failure of exchange through Mark with this value, so callers can tell ping
// failures from other errors.
const Error PingError = Error::New("ping");

namespace {

using std::chrono::steady_clock;

// Only the last kBodyLimit bytes of a body are sent; see exchange.
constexpr size_t kBodyLimit = 10000;
// At most ten requests go out; a redirect in answer to the tenth ends the exchange with an error.
constexpr int kMaxRequests = 10;
constexpr char kUserAgent[] = "kelvane (+" KELVANE_HOMEPAGE ")";

// The overall time limit of a report; a plain setting, set before reports.
std::chrono::nanoseconds timeLimit = std::chrono::seconds(10);

// Standard base64 with '=' padding. Each full 3-byte group gives four characters; a leftover of
// two bytes gives three characters and "=", and one byte gives two characters and "==".
std::string base64(std::string_view in) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 |
                 static_cast<unsigned char>(in[i + 1]) << 8 |
                 static_cast<unsigned char>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (size_t rest = in.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Reads src to its end into out.
Error readAll(Source& src, std::string& out) {
  char buf[32768];
  for (;;) {
    size_t n = 0;
    if (Error err = src.Read(buf, n)) return err;
    if (n == 0) return Error();
    out.append(buf, n);
  }
}

// "Head", "Post": the word that opens a request error.
std::string methodWord(std::string_view method) {
  std::string w(method);
  // The loop starts at 1, so the first letter keeps its case and "HEAD" becomes "Head".
  for (size_t i = 1; i < w.size(); i++)
    w[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(w[i])));
  return w;
}

Error requestError(std::string_view method, std::string_view url,
                   const Error& reason) {
  // reason stays attached as the cause, so checks on it still match through the added method and
  // URL.
  return Error::Wrap(methodWord(method) + " " + Quote(url) + ": " +
                         reason.message(),
                     {reason});
}

// Sends the request and follows redirects; judges the last response.
Error send(std::string_view method, Url url, std::string_view body) {
  http::Ready();
  std::optional<steady_clock::time_point> deadline;
  std::string current(method);
  std::string referer;
  for (int n = 1;; n++) {
    if (url.scheme != "http" && url.scheme != "https")
      return requestError(method, url.Redacted(),
                          Error::New("unsupported protocol scheme " +
                                     Quote(url.scheme)));
    if (url.host.empty())
      return requestError(method, url.Redacted(),
                          Error::New("http: no Host in request URL"));

    // The deadline is fixed when the first request goes out.
    if (n == 1 && timeLimit.count() > 0)
      deadline = steady_clock::now() +
                 std::chrono::duration_cast<steady_clock::duration>(timeLimit);
    // Each hop rebuilds its headers for its own method, URL and referer. The deadline from the
    // first hop is shared, so redirects use up the same time limit.
    http::Request req{current, &url,
                      requestHeaders(current, url, body.size(), referer), body,
                      deadline};
    http::Response resp;
    if (Error err = http::RoundTrip(req, resp))
      return requestError(method, url.Redacted(), err);

    if (!http::IsRedirect(resp)) {
      // Any 2xx code is success. Other final codes become an error carrying the status text,
      // without the method-and-URL wrapper.
      if (resp.code >= 200 && resp.code <= 299) return Error();
      return Error::New("http: " + resp.statusText);
    }
    if (n == kMaxRequests)
      return requestError(method, RedactPassword(resp.location),
                          Error::New("stopped after 10 redirects"));
    Url next;
    // Location is resolved against url, the URL just requested.
    if (Error err = ResolveUrl(url, resp.location, next))
      return requestError(method, url.Redacted(),
                          Error::New("failed to parse Location header " +
                                     Quote(resp.location) + ": " +
                                     err.message()));
    // Redirect codes up to 303 turn any method other than HEAD or GET into a GET without a body;
    // higher codes keep both the method and the body.
    if (resp.code <= 303 && current != "HEAD" && current != "GET") {
      current = "GET";
      body = {};
    }
    // No Referer from https to http: it would reveal the secure URL.
    referer = url.scheme == "https" && next.scheme == "http" ? ""
                                                             : url.WithoutUser();
    url = std::move(next);
  }
}

Error exchange(std::string_view purl, std::string_view endpoint, Source* body) {
  // With a null body nothing is read, the payload stays empty, and the request becomes HEAD.
  std::string data;
  if (body != nullptr)
    if (Error err = readAll(*body, data)) return err;
  // Only the tail goes out, as a view of what was read.
  std::string_view payload = data;
  // Example: with 12000 bytes read, the first 2000 are dropped and the last 10000 are sent.
  if (payload.size() > kBodyLimit) payload.remove_prefix(payload.size() - kBodyLimit);

  Url url;
  if (Error err = ParseUrl(requestUrl(purl, endpoint), url)) return err;
  // An empty payload, from no body or from an empty one, sends HEAD; anything else is a POST.
  return send(payload.empty() ? "HEAD" : "POST", std::move(url), payload);
}

Error report(std::string_view purl, std::string_view endpoint, Source* body) {
  if (Error err = exchange(purl, endpoint, body)) return Mark(PingError, err);
  return Error();
}

}  // namespace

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
                                        size_t bodyLen, std::string_view referer) {
  std::vector<std::string> h;
  h.push_back("Host: " + url.host);
  h.push_back(std::string("User-Agent: ") + kUserAgent);
  // Only POST carries Content-Length, so after a redirect turns the request into a GET the header
  // is dropped.
  if (method == "POST") h.push_back("Content-Length: " + std::to_string(bodyLen));
  if (url.hasUser)
    h.push_back("Authorization: Basic " + base64(url.user + ":" + url.password));
  if (!referer.empty()) h.push_back("Referer: " + std::string(referer));
  if (method != "HEAD") h.push_back("Accept-Encoding: gzip");
  return h;
}

// Each kind of report adds its own path suffix: none, "start", "fail", or the exit status in
// decimal, so status 3 gives "/3".
Error Ping(std::string_view purl, Source* body) { return report(purl, "", body); }

Error Start(std::string_view purl) { return report(purl, "start", nullptr); }

Error Failure(std::string_view purl, Source* body) {
  return report(purl, "fail", body);
}

Error Exit(std::string_view purl, int64_t status, Source* body) {
  return report(purl, std::to_string(status), body);
}

// Takes effect at the next report's first request. A limit of zero or less leaves the deadline
// unset.
void SetTimeout(std::chrono::nanoseconds t) { timeLimit = t; }

}  // namespace ping
