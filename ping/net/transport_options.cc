// Every libcurl option the transport sets, each in one place: those that
// hold for all transfers once, the request's and the route's per hop.
#include <algorithm>

#include "ping/net/transport_impl.h"

namespace ping {
namespace {

using std::chrono::milliseconds;

// Sets options on a handle and keeps the first failure, so that one check
// after many settings names it.
class Options {
 public:
  explicit Options(CURL* e) : e_(e) {}
  template <typename T>
  void operator()(CURLoption opt, T value) {
    if (rc_ == CURLE_OK) rc_ = curl_easy_setopt(e_, opt, value);
  }
  Error check() const {
    if (rc_ == CURLE_OK) return {};
    return setUpFailure(rc_);
  }

 private:
  CURL* e_;
  CURLcode rc_ = CURLE_OK;
};

}  // namespace

Error append(Slist& list, const char* line) {
  // libcurl gives back the list's head, or null leaving the list as it was.
  curl_slist* head = curl_slist_append(list.get(), line);
  if (head == nullptr) return setUpFailure(CURLE_OUT_OF_MEMORY);
  (void)list.release();
  list.reset(head);
  return {};
}

// A failure means this libcurl lacks something the tool relies on.
Error Transport::Impl::setOptions() {
  Options set(easy.get());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // The tool resolves and dials, with its own socket options and its own
  // happy eyeballs; libcurl gets the connected socket and would only set
  // Nagle's algorithm off once more.
  set(CURLOPT_TCP_NODELAY, 0L);
  set(CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  set(CURLOPT_OPENSOCKETDATA, this);
  set(
      CURLOPT_SOCKOPTFUNCTION, +[](void*, curl_socket_t, curlsocktype) -> int {
        return CURL_SOCKOPT_ALREADY_CONNECTED;
      });
  set(CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket);
  set(CURLOPT_CLOSESOCKETDATA, this);
  set(CURLOPT_RESOLVER_START_FUNCTION, onResolverStart);
  set(CURLOPT_RESOLVER_START_DATA, this);
  set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  set(CURLOPT_MAXAGE_CONN,
      static_cast<long>(std::max<int64_t>(
          std::chrono::ceil<std::chrono::seconds>(idleLimit).count(), 1)));
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // Our own store only: without these libcurl would load the distribution's
  // bundle for every connection before the callback replaces it.
  set(CURLOPT_CAINFO, nullptr);
  set(CURLOPT_CAPATH, nullptr);
  set(CURLOPT_PROXY_CAINFO, nullptr);
  set(CURLOPT_PROXY_CAPATH, nullptr);
  set(CURLOPT_PREREQFUNCTION, onPrereq);
  set(CURLOPT_PREREQDATA, this);
  set(CURLOPT_SSL_CTX_FUNCTION, onSslCtx);
  set(CURLOPT_SSL_CTX_DATA, this);
  // Debian's libcurl offers GSS-API to SOCKS5 proxies too; only user and
  // password (when the proxy URL has them) are ours to offer.
  set(CURLOPT_SOCKS5_AUTH, static_cast<long>(CURLAUTH_BASIC));
  set(CURLOPT_ERRORBUFFER, errbuf);
  // A proxy's answer to CONNECT is not the service's answer.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, onHeader);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, onBody);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_READFUNCTION, onRead);
  set(CURLOPT_READDATA, this);
  set(CURLOPT_SEEKFUNCTION, onSeek);
  set(CURLOPT_SEEKDATA, this);
  // The proxy is chosen by the tool (setRoute); libcurl must not read
  // NO_PROXY from the environment.
  set(CURLOPT_NOPROXY, "");
  return set.check();
}

Error Transport::Impl::setRequest(const Request& req) {
  for (const std::string& h : req.headers)
    if (Error err = append(hop.headers, h.c_str())) return err;
  // Entries without a value remove what libcurl would add by itself.
  for (const char* off :
       {"Accept:", "Expect:", "Content-Type:", "Proxy-Connection:"})
    if (Error err = append(hop.headers, off)) return err;

  long timeoutMs = 0;
  if (req.deadline) {
    auto rest = std::chrono::ceil<milliseconds>(
        *req.deadline - std::chrono::steady_clock::now());
    timeoutMs = static_cast<long>(std::max<int64_t>(rest.count(), 1));
  }
  std::string url = req.url->wireUrl();
  // A request forwarded by an HTTP proxy names the host as written: the
  // target libcurl makes would drop a default port the URL spells out.
  bool forwarded =
      hop.proxy && req.url->scheme == "http" &&
      (hop.proxy->scheme == "http" || hop.proxy->scheme == "https");

  Options set(easy.get());
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_REQUEST_TARGET, forwarded ? url.c_str() : nullptr);
  set(CURLOPT_HTTPHEADER, hop.headers.get());
  if (req.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (req.method == "POST") {
    set(CURLOPT_NOBODY, 0L);
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, nullptr);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  set(CURLOPT_HTTP_VERSION, req.url->scheme == "https"
                                ? static_cast<long>(CURL_HTTP_VERSION_2TLS)
                                : static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_TIMEOUT_MS, timeoutMs);
  return set.check();
}

Error Transport::Impl::setRoute(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries)
    if (Error err = append(hop.resolve, entry.c_str())) return err;
  // The user information goes on its own, never inside the proxy URL, so
  // no libcurl text about the proxy can show the password.
  const std::optional<Proxy>& p = hop.proxy;
  std::string purl = p ? p->url() : "";
  bool user = p && p->hasUser;
  Options set(easy.get());
  set(CURLOPT_PROXY, purl.c_str());
  set(CURLOPT_PROXYUSERNAME, user ? p->user.c_str() : nullptr);
  set(CURLOPT_PROXYPASSWORD, user ? p->password.c_str() : nullptr);
  set(CURLOPT_RESOLVE, hop.resolve.get());
  return set.check();
}

// libcurl keeps pointing at the hop's lists, which go with the hop.
void Transport::Impl::clearHop() {
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy.get(), CURLOPT_RESOLVE, nullptr);
}

}  // namespace ping
