#include "ping/http.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "ping/proxy.h"
#include "ping/reason.h"
#include "ping/trust.h"

namespace ping::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr long kConnectTimeoutMs = 30000;
constexpr auto kHandshakeLimit = std::chrono::seconds(10);
constexpr size_t kDrainLimit = 2048;
constexpr char kTimeLimitRemark[] =
    " (client time limit exceeded while awaiting headers)";

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
    s.remove_suffix(1);
  return s;
}

// "Failed to connect" becomes "failed to connect"; "SSL ..." and
// "CONNECT ..." keep their acronym.
std::string lowerFirst(std::string s) {
  if (s.size() > 1 && !std::isupper(static_cast<unsigned char>(s[1])))
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// What the callbacks of one hop see and record.
struct Hop {
  CURL* easy = nullptr;
  bool tls = false;  // an "https" URL
  bool head = false;
  std::string_view body;
  size_t sent = 0;  // body bytes handed to libcurl

  std::string statusLine;  // of the block being read, without CR LF
  int code = 0;
  std::string location;
  bool locationSeen = false;  // the first Location header counts
  long long contentLength = -1;  // -1: not announced
  bool complete = false;         // the final header block has ended
  bool h2 = false;               // it came over HTTP/2
  bool drain = false;            // read up to kDrainLimit bytes of body
  size_t drained = 0;
};

// libcurl's TLS text without its "SSL" and library-version prefixes:
// "tls: certificate problem: ...".
std::string tlsReason(std::string_view text) {
  for (std::string_view p : {"SSL: ", "SSL "})
    if (text.starts_with(p)) text.remove_prefix(p.size());
  if (text.starts_with("OpenSSL/")) {
    size_t colon = text.find(": ");
    if (colon != std::string_view::npos) text.remove_prefix(colon + 2);
  }
  return "tls: " + std::string(text);
}

// Whether the connection in use agreed on HTTP/2 in the TLS handshake. The
// status line libcurl synthesises for HTTP/2 cannot tell: an HTTP/1.1 server
// may write "HTTP/2" too.
bool negotiatedH2(CURL* e) {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK ||
      info == nullptr || info->backend != CURLSSLBACKEND_OPENSSL ||
      info->internals == nullptr)
    return false;
  const unsigned char* proto = nullptr;
  unsigned len = 0;
  SSL_get0_alpn_selected(static_cast<SSL*>(info->internals), &proto, &len);
  return len == 2 && std::memcmp(proto, "h2", 2) == 0;
}

// When the TLS handshake under way began; unset when none is. libcurl has
// no limit for the handshake alone, so the transfer loop enforces it. Only
// touched by callbacks of the transfer that holds the transport's lock.
std::optional<steady_clock::time_point> handshakeSince;

void onTlsInfo(const SSL*, int where, int) {
  if (where & SSL_CB_HANDSHAKE_START) handshakeSince = steady_clock::now();
  if (where & SSL_CB_HANDSHAKE_DONE) handshakeSince.reset();
}

// Called for every new TLS context, the origin's and an https proxy's.
CURLcode onSslCtx(CURL*, void* sslctx, void*) {
  SSL_CTX* ctx = static_cast<SSL_CTX*>(sslctx);
  X509_STORE* store = TrustStore();
  if (store == nullptr) return CURLE_OUT_OF_MEMORY;
  // Shared, not copied: the store was parsed once for the process.
  SSL_CTX_set1_cert_store(ctx, store);
  SSL_CTX_set_info_callback(ctx, onTlsInfo);
  return CURLE_OK;
}

size_t onHeader(char* data, size_t size, size_t n, void* arg) {
  Hop& h = *static_cast<Hop*>(arg);
  size_t len = size * n;
  std::string_view line(data, len);
  if (h.complete) return len;  // trailers

  if (line.starts_with("HTTP/")) {
    h.statusLine = line.substr(0, line.find_first_of("\r\n"));
    h.location.clear();
    h.locationSeen = false;
    h.contentLength = -1;
    size_t sp = h.statusLine.find(' ');
    h.code = sp == std::string::npos ? 0 : std::atoi(h.statusLine.c_str() + sp);
    return len;
  }
  if (line == "\r\n" || line == "\n") {
    if (h.code >= 100 && h.code < 200 && h.code != 101) return len;  // interim
    h.complete = true;
    h.h2 = h.tls && negotiatedH2(h.easy);
    Response r{h.code, "", h.location};
    h.drain = IsRedirect(r) && h.contentLength <= static_cast<long long>(kDrainLimit);
    bool bodyless = h.head || h.contentLength == 0 || h.code == 204 || h.code == 304;
    // Stopping here leaves the body unread; libcurl then drops the
    // connection, which is the only honest thing to do with it.
    return bodyless || h.drain ? len : 0;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view name = line.substr(0, colon);
  std::string_view value = trim(line.substr(colon + 1));
  if (iequals(name, "location")) {
    if (!h.locationSeen) h.location = value;
    h.locationSeen = true;
  } else if (iequals(name, "content-length")) {
    char* end = nullptr;
    std::string v(value);
    long long cl = std::strtoll(v.c_str(), &end, 10);
    if (end != v.c_str() && *end == '\0' && cl >= 0) h.contentLength = cl;
  }
  return len;
}

size_t onBody(char*, size_t size, size_t n, void* arg) {
  Hop& h = *static_cast<Hop*>(arg);
  size_t len = size * n;
  if (!h.drain || h.drained + len > kDrainLimit) return 0;  // abort: unread
  h.drained += len;
  return len;
}

size_t onRead(char* buf, size_t size, size_t n, void* arg) {
  Hop& h = *static_cast<Hop*>(arg);
  size_t k = std::min(size * n, h.body.size() - h.sent);
  std::memcpy(buf, h.body.data() + h.sent, k);
  h.sent += k;
  return k;
}

// libcurl rewinds the body to send a request again on a fresh connection
// when a kept one turns out dead. A POST may go again only while none of it
// has been handed out.
int onSeek(void* arg, curl_off_t offset, int origin) {
  Hop& h = *static_cast<Hop*>(arg);
  if (origin != SEEK_SET || offset != 0 || h.sent != 0)
    return CURL_SEEKFUNC_CANTSEEK;
  return CURL_SEEKFUNC_OK;
}

curl_socket_t onOpenSocket(void*, curlsocktype, curl_sockaddr* a) {
  // Close-on-exec from birth, so a wrapped command never inherits one.
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

int onSockopt(void*, curl_socket_t fd, curlsocktype) {
  int probes = 9;  // libcurl sets idle and interval, not the count
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  return CURL_SOCKOPT_OK;
}

std::set<int> openFds() {
  std::set<int> fds;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d))
      if (std::isdigit(static_cast<unsigned char>(e->d_name[0])))
        fds.insert(std::atoi(e->d_name));
    // The listing's own descriptor is gone once closed, and its number is
    // free for the next descriptor libcurl opens.
    fds.erase(::dirfd(d));
    ::closedir(d);
  }
  return fds;
}

class Transport {
 public:
  Transport() {
    std::set<int> before = openFds();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    // The multi handle's wake-up socket pair is born inheritable; the
    // descriptors the process had before stay as they were.
    for (int fd : openFds())
      if (!before.count(fd)) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 100L);
    setDefaults();
  }

  Error roundTrip(const Request& req, Response& resp);

 private:
  void setDefaults();
  CURLcode perform();
  Error reason(CURLcode rc, const Request& req, bool timedOut);
  Error setProxy(const Url& url);
  std::string proxyReason(CURLcode rc, long oserr, const std::string& text);

  std::mutex mu_;
  CURLM* multi_;
  CURL* easy_;
  char errbuf_[CURL_ERROR_SIZE];
  Hop hop_;
  std::optional<Proxy> proxy_;  // of the hop under way
  bool handshakeExpired_ = false;
};

void Transport::setDefaults() {
  CURL* e = easy_;
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 15L);
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, onSockopt);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  curl_easy_setopt(e, CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, 300L);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 90L);
  curl_easy_setopt(e, CURLOPT_MAXCONNECTS, 100L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  curl_easy_setopt(e, CURLOPT_PROXY_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  // Our own store only: without these libcurl would load the distribution's
  // bundle for every connection before the callback replaces it.
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, onSslCtx);
  // Debian's libcurl offers GSS-API to SOCKS5 proxies too; only user and
  // password (when the proxy URL has them) are ours to offer.
  curl_easy_setopt(e, CURLOPT_SOCKS5_AUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
  // A proxy's answer to CONNECT is not the service's answer.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop_);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop_);
  curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
  curl_easy_setopt(e, CURLOPT_READDATA, &hop_);
  curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, onSeek);
  curl_easy_setopt(e, CURLOPT_SEEKDATA, &hop_);
  // The proxy is chosen by the tool; libcurl must not read the environment.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
}

CURLcode Transport::perform() {
  handshakeSince.reset();
  handshakeExpired_ = false;
  curl_multi_add_handle(multi_, easy_);
  CURLcode rc = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      rc = CURLE_OUT_OF_MEMORY;
      break;
    }
    bool done = false;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == easy_) {
        rc = m->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    int waitMs = 1000;
    if (handshakeSince) {
      auto left = std::chrono::ceil<milliseconds>(*handshakeSince +
                                                  kHandshakeLimit -
                                                  steady_clock::now());
      if (left.count() <= 0) {
        // Removing the handle below closes the half-made connection.
        handshakeExpired_ = true;
        rc = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      waitMs = static_cast<int>(std::min<long>(waitMs, left.count()));
    }
    // Waits for activity, or at most until libcurl's next timer is due.
    if (curl_multi_poll(multi_, nullptr, 0, waitMs, nullptr) != CURLM_OK) {
      rc = CURLE_OUT_OF_MEMORY;
      break;
    }
  }
  curl_multi_remove_handle(multi_, easy_);
  handshakeSince.reset();
  return rc;
}

Error Transport::setProxy(const Url& url) {
  CURL* e = easy_;
  std::string port = url.port();
  int portNum = port.empty() ? 0 : std::atoi(port.c_str());
  if (Error err = ChooseProxy(ProxyEnvOnce(),
                              {url.scheme, url.hostname(), portNum}, proxy_))
    return err;
  // The user information goes on its own, never inside the proxy URL, so
  // no libcurl text about the proxy can show the password.
  curl_easy_setopt(e, CURLOPT_PROXY, proxy_ ? proxy_->Url().c_str() : "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  bool user = proxy_ && proxy_->hasUser;
  curl_easy_setopt(e, CURLOPT_PROXYUSERNAME,
                   user ? proxy_->user.c_str() : nullptr);
  curl_easy_setopt(e, CURLOPT_PROXYPASSWORD,
                   user ? proxy_->password.c_str() : nullptr);
  return Error();
}

Error Transport::roundTrip(const Request& req, Response& resp) {
  std::lock_guard<std::mutex> lock(mu_);
  hop_ = Hop{};
  hop_.easy = easy_;
  hop_.tls = req.url->scheme == "https";
  hop_.head = req.method == "HEAD";
  hop_.body = req.body;
  errbuf_[0] = '\0';

  long timeoutMs = 0;
  if (req.deadline) {
    auto left = std::chrono::ceil<milliseconds>(*req.deadline - steady_clock::now());
    if (left.count() <= 0)
      return Error::New(std::string("timeout") + kTimeLimitRemark);
    timeoutMs = static_cast<long>(left.count());
  }

  if (Error err = setProxy(*req.url)) return err;
  CURL* e = easy_;
  std::string url = req.url->WireUrl();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_slist* headers = nullptr;
  for (const std::string& h : req.headers) headers = curl_slist_append(headers, h.c_str());
  // Entries without a value remove what libcurl would add by itself.
  for (const char* off : {"Accept:", "Expect:", "Content-Type:", "Proxy-Connection:"})
    headers = curl_slist_append(headers, off);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);

  if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(req.body.size()));
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                   req.url->scheme == "https" ? CURL_HTTP_VERSION_2TLS
                                              : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);

  CURLcode rc = perform();
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);

  // A complete final header block is the answer, whatever libcurl made of
  // the unread body after it.
  if (hop_.complete) {
    resp.code = hop_.code;
    std::string_view line = hop_.statusLine;
    size_t sp = line.find(' ');
    line = sp == std::string_view::npos ? "" : line.substr(sp);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    // HTTP/2 carries no reason phrase; the standard one stands in.
    resp.statusText = hop_.h2 ? StatusText(hop_.code) : std::string(line);
    resp.location = hop_.location;
    return Error();
  }
  if (handshakeExpired_) return Error::New("tls: handshake timeout");
  bool timedOut = req.deadline && steady_clock::now() + milliseconds(5) >= *req.deadline;
  return reason(rc, req, timedOut && rc == CURLE_OPERATION_TIMEDOUT);
}

Error Transport::reason(CURLcode rc, const Request& req, bool timedOut) {
  long oserr = 0;
  curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &oserr);
  std::string text = lowerFirst(errbuf_[0] ? errbuf_ : curl_easy_strerror(rc));
  std::string r;
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      r = "lookup " + req.url->hostname() + ": no such host";
      break;
    case CURLE_COULDNT_CONNECT:
      r = "connect to " + req.url->host + ": " +
          (oserr ? SysErrorText(static_cast<int>(oserr)) : text);
      break;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_FAIL_REWIND:
      r = "connection closed by server before response";
      break;
    case CURLE_SEND_ERROR:
      r = oserr ? "write: " + SysErrorText(static_cast<int>(oserr)) : text;
      break;
    case CURLE_RECV_ERROR:
      r = oserr ? "read: " + SysErrorText(static_cast<int>(oserr)) : text;
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
      // libcurl rejects a malformed status line without showing it.
      r = "malformed HTTP response (" + text + ")";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      r = tlsReason(text);
      break;
    default:
      r = text;
  }
  if (proxy_)
    if (std::string p = proxyReason(rc, oserr, text); !p.empty()) r = p;
  if (timedOut) r += kTimeLimitRemark;
  return Error::New(r);
}

// The reason for a failure that lies with the proxy rather than the
// service; empty when it does not. libcurl's texts do not say which side
// failed, so the code and the proxy's own verify result tell.
std::string Transport::proxyReason(CURLcode rc, long oserr,
                                   const std::string& text) {
  std::string at = "proxy " + proxy_->Url() + ": ";
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      return at + "lookup " + proxy_->host + ": no such host";
    case CURLE_COULDNT_CONNECT:
      return at + "connect: " +
             (oserr ? SysErrorText(static_cast<int>(oserr)) : text);
    case CURLE_PROXY: {  // a SOCKS handshake that failed
      std::string t = text;
      if (t.ends_with(".")) t.pop_back();
      return at + t;
    }
    case CURLE_RECV_ERROR:
      // A refused CONNECT: "CONNECT tunnel failed, response 407".
      if (std::string_view(errbuf_).starts_with("CONNECT "))
        return at + errbuf_;
      return "";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR: {
      long verify = 0;
      curl_easy_getinfo(easy_, CURLINFO_PROXY_SSL_VERIFYRESULT, &verify);
      if (proxy_->scheme == "https" && verify != 0) return at + tlsReason(text);
      return "";
    }
    default:
      return "";
  }
}

Transport& transport() {
  // Never destroyed: connections left in the pool die with the process.
  static Transport* t = new Transport;
  return *t;
}

}  // namespace

bool IsRedirect(const Response& resp) {
  switch (resp.code) {
    case 301: case 302: case 303: case 307: case 308:
      return !resp.location.empty();
  }
  return false;
}

void Ready() { transport(); }

Error RoundTrip(const Request& req, Response& resp) {
  return transport().roundTrip(req, resp);
}

}  // namespace ping::http
