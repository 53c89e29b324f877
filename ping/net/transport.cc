#include "ping/net/transport.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "ping/base/deleter.h"
#include "ping/base/env.h"
#include "ping/base/sys.h"
#include "ping/base/text.h"
#include "ping/resolve/dial.h"
#include "ping/net/fault.h"
#include "ping/net/header_block.h"
#include "ping/net/idle_reaper.h"
#include "ping/resolve/ip_addr.h"
#include "ping/resolve/resolver.h"
#include "ping/net/status_text.h"

namespace ping {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Name resolution and connecting together; the tool dials, so libcurl's own
// limit below only backs it up, with the handshake's time on top.
constexpr auto kSetUpLimit = std::chrono::seconds(30);
constexpr long kConnectTimeoutMs = 40000;
constexpr auto kHandshakeLimit = std::chrono::seconds(10);
constexpr size_t kDrainLimit = 2048;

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

// The slot of an SSL_CTX that points back at the transport owning it, for
// OpenSSL callbacks that carry no argument of their own.
int transportSlot() {
  static const int slot =
      SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}

// True for a host libcurl takes as an address: IPv6, and the IPv4 forms
// inet_aton reads ("127.1" too).
bool isAddress(const std::string& host) {
  in_addr a;
  return host.find(':') != std::string::npos ||
         ::inet_aton(host.c_str(), &a) != 0;
}

// The dotted quad libcurl makes of an IPv4 host such as "127.1"; host
// itself for anything else.
std::string dottedQuad(const std::string& host) {
  in_addr a;
  char buf[INET_ADDRSTRLEN];
  if (host.find(':') != std::string::npos ||
      ::inet_aton(host.c_str(), &a) == 0 ||
      ::inet_ntop(AF_INET, &a, buf, sizeof buf) == nullptr)
    return host;
  return buf;
}

using Slist = Owned<curl_slist, curl_slist_free_all>;

// Appends line to list; libcurl gives back the list's head, or null leaving
// the list as it was.
Error append(Slist& list, const char* line) {
  curl_slist* head = curl_slist_append(list.get(), line);
  if (head == nullptr) return Error::New("curl_slist_append: failed");
  (void)list.release();
  list.reset(head);
  return {};
}

// Sets options on a handle and keeps the first failure, so that one check
// after many settings names it.
class Options {
 public:
  explicit Options(CURL* e) : e_(e) {}
  template <typename T>
  void set(CURLoption opt, T value) {
    if (rc_ == CURLE_OK) rc_ = curl_easy_setopt(e_, opt, value);
  }
  Error check() const {
    if (rc_ == CURLE_OK) return {};
    return Error::New(std::string("curl_easy_setopt: ") +
                      curl_easy_strerror(rc_));
  }

 private:
  CURL* e_;
  CURLcode rc_ = CURLE_OK;
};

FaultKind faultKind(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return FaultKind::kResolve;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return FaultKind::kResolveProxy;
    case CURLE_COULDNT_CONNECT:
      return FaultKind::kConnect;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_FAIL_REWIND:
      return FaultKind::kClosed;
    case CURLE_SEND_ERROR:
      return FaultKind::kSend;
    case CURLE_RECV_ERROR:
      return FaultKind::kRecv;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
      return FaultKind::kMalformed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return FaultKind::kTls;
    case CURLE_PROXY:
      return FaultKind::kProxy;
    default:
      return FaultKind::kOther;
  }
}

}  // namespace

struct Transport::Impl {
  // What the callbacks of one hop see and record.
  struct Hop {
    bool tls = false;  // an "https" URL
    bool head = false;
    std::string_view body;
    size_t sent = 0;  // body bytes handed to libcurl
    HeaderBlock block;
    bool h2 = false;     // it came over HTTP/2
    bool drain = false;  // read up to kDrainLimit bytes of body
    size_t drained = 0;
  };

  TransportEnv env;
  TrustStore trust;
  Resolver resolver;
  std::mutex mu;  // one transfer at a time
  Owned<CURLM, curl_multi_cleanup> multi;
  Owned<CURL, curl_easy_cleanup> easy;
  char errbuf[CURL_ERROR_SIZE] = {};
  Hop hop;
  std::optional<Proxy> proxy;  // of the hop under way
  // When the TLS handshake under way began; unset when none is. libcurl
  // has no limit for the handshake alone, so the transfer loop enforces it.
  std::optional<steady_clock::time_point> handshakeSince;
  bool handshakeExpired = false;

  // Where the hop's new connection goes: the URL's host or the proxy's.
  std::string dialHost;
  bool literalV6 = false;  // the hop has an IPv6 address for libcurl to read
  std::optional<steady_clock::time_point> deadline;  // the report's
  Slist resolve;  // keeps every name away from libcurl's own resolver
  Error dialErr;  // why the hop's connection could not be made
  FaultKind dialKind = FaultKind::kConnect;  // and where it failed
  std::vector<int> dialled;                  // sockets made during the hop
  curl_socket_t lastSocket = CURL_SOCKET_BAD;

  // Closes connections left idle too long, even while nothing else runs.
  // Made before the handles, so that it outlives them: libcurl closes its
  // connections through onCloseSocket until the end.
  std::chrono::nanoseconds idleLimit;
  IdleReaper reaper;

  Impl(TransportEnv e, std::chrono::nanoseconds idle)
      : env(std::move(e)), trust(env.trust), idleLimit(idle), reaper(idle) {}
  ~Impl();

  Error setUp();
  Error setOptions();
  Error setProxy(const Url& url);
  Error setRoute(const Url& url);
  Error dialHop(const sockaddr* given, Fd& out);
  void markUsed();
  Error setRequest(const Request& req, Slist& headers);
  CURLcode perform();
  Fault fault(CURLcode rc);
  Error dialFailure(const Error& err, const Url& url,
                    const std::optional<steady_clock::time_point>& limit);

  static size_t onHeader(char* data, size_t size, size_t n, void* arg);
  static size_t onBody(char* data, size_t size, size_t n, void* arg);
  static size_t onRead(char* buf, size_t size, size_t n, void* arg);
  static int onSeek(void* arg, curl_off_t offset, int origin);
  static CURLcode onSslCtx(CURL*, void* sslctx, void* arg);
  static curl_socket_t onOpenSocket(void* arg, curlsocktype purpose,
                                    curl_sockaddr* a);
  static int onCloseSocket(void* arg, curl_socket_t fd);
  static void onTlsInfo(const SSL* ssl, int where, int);
};

// Every option that holds for all transfers; a failure means this libcurl
// lacks something the tool relies on.
Error Transport::Impl::setOptions() {
  Options o(easy.get());
  auto set = [&](CURLoption opt, auto value) { o.set(opt, value); };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_TCP_NODELAY, 1L);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, 30L);
  set(CURLOPT_TCP_KEEPINTVL, 15L);
  // The tool resolves and dials; libcurl gets the connected socket.
  set(CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  set(CURLOPT_OPENSOCKETDATA, this);
  set(CURLOPT_SOCKOPTFUNCTION,
      +[](void*, curl_socket_t, curlsocktype) -> int {
        return CURL_SOCKOPT_ALREADY_CONNECTED;
      });
  set(CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket);
  set(CURLOPT_CLOSESOCKETDATA, this);
  // Should a name ever lack its entry, libcurl's resolver is refused
  // rather than let the C library resolve it.
  set(CURLOPT_RESOLVER_START_FUNCTION,
      +[](void*, void*, void* arg) -> int {
        return static_cast<Impl*>(arg)->literalV6 ? 0 : 1;
      });
  set(CURLOPT_RESOLVER_START_DATA, this);
  set(CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, 300L);
  set(CURLOPT_MAXAGE_CONN,
      static_cast<long>(std::max<int64_t>(
          std::chrono::ceil<std::chrono::seconds>(idleLimit).count(), 1)));
  set(CURLOPT_MAXCONNECTS, 100L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // Our own store only: without these libcurl would load the distribution's
  // bundle for every connection before the callback replaces it.
  set(CURLOPT_CAINFO, nullptr);
  set(CURLOPT_CAPATH, nullptr);
  set(CURLOPT_PROXY_CAINFO, nullptr);
  set(CURLOPT_PROXY_CAPATH, nullptr);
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
  // The proxy is chosen by the tool; libcurl must not read the environment.
  set(CURLOPT_PROXY, "");
  set(CURLOPT_NOPROXY, "");
  return o.check();
}

Error Transport::Impl::setUp() {
  std::set<int> before;
  if (Error err = openFds(before)) return err;
  // No OpenSSL configuration file: the tool sets up TLS itself, reading one
  // costs half a static run's start-up, and one that names a provider or an
  // engine would make a static build load a shared object.
  if (OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1)
    return Error::New("OPENSSL_init_ssl: failed");
  if (CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return Error::New(std::string("curl_global_init: ") +
                      curl_easy_strerror(rc));
  multi.reset(curl_multi_init());
  if (multi == nullptr) return Error::New("curl_multi_init: failed");
  easy.reset(curl_easy_init());
  if (easy == nullptr) return Error::New("curl_easy_init: failed");
  // The multi handle's wake-up socket pair is born inheritable; the
  // descriptors the process had before stay as they were.
  std::set<int> after;
  if (Error err = openFds(after)) return err;
  for (int fd : after) {
    if (before.count(fd)) continue;
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
      return Error::Sys("fcntl", errno);
  }
  if (CURLMcode rc = curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, 100L);
      rc != CURLM_OK)
    return Error::New(std::string("curl_multi_setopt: ") +
                      curl_multi_strerror(rc));
  return setOptions();
}

void Transport::Impl::onTlsInfo(const SSL* ssl, int where, int) {
  auto* t = static_cast<Impl*>(
      SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), transportSlot()));
  if (t == nullptr) return;
  if (where & SSL_CB_HANDSHAKE_START) t->handshakeSince = steady_clock::now();
  if (where & SSL_CB_HANDSHAKE_DONE) t->handshakeSince.reset();
}

// Called for every new TLS context, the origin's and an https proxy's.
CURLcode Transport::Impl::onSslCtx(CURL*, void* sslctx, void* arg) {
  auto* t = static_cast<Impl*>(arg);
  SSL_CTX* ctx = static_cast<SSL_CTX*>(sslctx);
  X509_STORE* store = t->trust.get();
  if (store == nullptr || transportSlot() < 0) return CURLE_OUT_OF_MEMORY;
  // Shared, not copied: the store was parsed once for the process.
  SSL_CTX_set1_cert_store(ctx, store);
  SSL_CTX_set_ex_data(ctx, transportSlot(), t);
  SSL_CTX_set_info_callback(ctx, onTlsInfo);
  return CURLE_OK;
}

size_t Transport::Impl::onHeader(char* data, size_t size, size_t n, void* arg) {
  auto* t = static_cast<Impl*>(arg);
  Hop& h = t->hop;
  size_t len = size * n;
  if (h.block.complete()) return len;  // trailers
  h.block.line(std::string_view(data, len));
  if (!h.block.complete()) return len;

  h.h2 = h.tls && negotiatedH2(t->easy.get());
  int code = h.block.code();
  int64_t length = h.block.contentLength();
  h.drain = isRedirect({code, "", h.block.location()}) &&
            length <= static_cast<int64_t>(kDrainLimit);
  bool bodyless = h.head || length == 0 || code == 204 || code == 304;
  // Stopping here leaves the body unread; libcurl then drops the
  // connection, which is the only honest thing to do with it.
  return bodyless || h.drain ? len : 0;
}

size_t Transport::Impl::onBody(char*, size_t size, size_t n, void* arg) {
  Hop& h = static_cast<Impl*>(arg)->hop;
  size_t len = size * n;
  if (!h.drain || h.drained + len > kDrainLimit) return 0;  // abort: unread
  h.drained += len;
  return len;
}

size_t Transport::Impl::onRead(char* buf, size_t size, size_t n, void* arg) {
  Hop& h = static_cast<Impl*>(arg)->hop;
  size_t k = std::min(size * n, h.body.size() - h.sent);
  std::memcpy(buf, h.body.data() + h.sent, k);
  h.sent += k;
  return k;
}

// libcurl rewinds the body to send a request again on a fresh connection
// when a kept one turns out dead. A POST may go again only while none of it
// has been handed out.
int Transport::Impl::onSeek(void* arg, curl_off_t offset, int origin) {
  Hop& h = static_cast<Impl*>(arg)->hop;
  if (origin != SEEK_SET || offset != 0 || h.sent != 0)
    return CURL_SEEKFUNC_CANTSEEK;
  return CURL_SEEKFUNC_OK;
}

CURLcode Transport::Impl::perform() {
  handshakeSince.reset();
  handshakeExpired = false;
  if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK)
    return CURLE_OUT_OF_MEMORY;
  CURLcode rc = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      rc = CURLE_OUT_OF_MEMORY;
      break;
    }
    bool done = false;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi.get(), &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == easy.get()) {
        rc = m->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    int waitMs = 1000;
    if (handshakeSince) {
      auto rest = std::chrono::ceil<milliseconds>(
          *handshakeSince + kHandshakeLimit - steady_clock::now());
      if (rest.count() <= 0) {
        // Removing the handle below closes the half-made connection.
        handshakeExpired = true;
        rc = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      waitMs = static_cast<int>(std::min<long>(waitMs, rest.count()));
    }
    // Waits for activity, or at most until libcurl's next timer is due.
    if (curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr) != CURLM_OK) {
      rc = CURLE_OUT_OF_MEMORY;
      break;
    }
  }
  // The connection the transfer ended on, while the handle still knows it.
  lastSocket = CURL_SOCKET_BAD;
  curl_easy_getinfo(easy.get(), CURLINFO_ACTIVESOCKET, &lastSocket);
  curl_multi_remove_handle(multi.get(), easy.get());
  handshakeSince.reset();
  return rc;
}

Error Transport::Impl::setProxy(const Url& url) {
  // 0 stands for the scheme's port; one too long to read matches nothing.
  uint64_t port = 0;
  if (std::string p = url.port(); !p.empty() && parseUint(p, INT32_MAX, port))
    port = INT32_MAX;
  if (Error err = chooseProxy(env.proxy,
                              {url.scheme, url.hostname(),
                               static_cast<int>(port)},
                              proxy))
    return err;
  // The user information goes on its own, never inside the proxy URL, so
  // no libcurl text about the proxy can show the password.
  std::string purl = proxy ? proxy->url() : "";
  bool user = proxy && proxy->hasUser;
  Options o(easy.get());
  o.set(CURLOPT_PROXY, purl.c_str());
  o.set(CURLOPT_NOPROXY, "");
  o.set(CURLOPT_PROXYUSERNAME, user ? proxy->user.c_str() : nullptr);
  o.set(CURLOPT_PROXYPASSWORD, user ? proxy->password.c_str() : nullptr);
  return o.check();
}

// Tells libcurl an address for every name it would resolve, so that it
// never does: the URL's host, or the proxy's, and with a socks5 proxy,
// which resolves on this side, the URL's host as well. A placeholder will
// do where the tool dials, since it resolves when libcurl asks for the
// socket; a socks5 proxy is sent the target's real address. A failed
// lookup of that address is left in dialErr.
Error Transport::Impl::setRoute(const Url& url) {
  std::string host = url.hostname();
  uint64_t port = url.scheme == "https" ? 443 : 80;
  if (std::string p = url.port(); !p.empty() && parseUint(p, 65535, port))
    port = 0;  // libcurl refuses the URL itself
  dialHost = proxy ? proxy->host : host;
  literalV6 = false;
  std::vector<std::string> entries;
  auto add = [&](const std::string& name, uint64_t p, std::string addr) {
    // libcurl reads an address itself, but only after asking the resolver
    // guard; an entry cannot name an IPv6 address, so the guard lets the
    // hop's resolver calls through instead.
    if (name.find(':') != std::string::npos) {
      literalV6 = true;
      return;
    }
    std::string key = name;
    if (isAddress(name)) key = addr = dottedQuad(name);
    entries.push_back(key + ":" + std::to_string(p) + ":" + addr);
  };
  if (proxy) add(proxy->host, static_cast<uint64_t>(proxy->port), "127.0.0.1");
  if (!proxy) {
    add(host, port, "127.0.0.1");
  } else if (proxy->scheme == "socks5") {
    std::vector<IpAddr> addrs;
    if (!isAddress(host)) {
      auto until = steady_clock::now() + kSetUpLimit;
      if (deadline) until = std::min(until, *deadline);
      if (Error err = resolver.lookup(host, until, addrs)) {
        dialKind = FaultKind::kResolve;
        dialErr = err;
        return {};
      }
    }
    std::string first;
    if (!addrs.empty())
      first = addrs[0].family == AF_INET6 ? "[" + addrs[0].str() + "]"
                                          : addrs[0].str();
    add(host, port, first);
  }
  Slist list;
  for (const std::string& entry : entries)
    if (Error err = append(list, entry.c_str())) return err;
  // libcurl reads the entries when a transfer starts; the old list may go.
  Options o(easy.get());
  o.set(CURLOPT_RESOLVE, list.get());
  if (Error err = o.check()) return err;
  resolve = std::move(list);
  return {};
}

// Resolves the hop's dial host (an address libcurl already read is taken
// as it is) and connects to it, all within the set-up limit.
Error Transport::Impl::dialHop(const sockaddr* given, Fd& out) {
  uint16_t port = 0;
  std::optional<IpAddr> addr = fromSockaddr(given, &port);
  auto until = steady_clock::now() + kSetUpLimit;
  if (deadline) until = std::min(until, *deadline);
  std::vector<IpAddr> addrs;
  if (isAddress(dialHost)) {
    if (!addr) return Error::Sys("connect", EAFNOSUPPORT);
    addrs.push_back(*addr);
  } else if (Error err = resolver.lookup(dialHost, until, addrs)) {
    dialKind = proxy ? FaultKind::kResolveProxy : FaultKind::kResolve;
    return err;
  }
  dialKind = FaultKind::kConnect;
  return dial(addrs, port, until, out);
}

curl_socket_t Transport::Impl::onOpenSocket(void* arg, curlsocktype purpose,
                                            curl_sockaddr* a) {
  auto* t = static_cast<Impl*>(arg);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  Fd fd;
  if (Error err = t->dialHop(&a->addr, fd)) {
    t->dialErr = err;
    return CURL_SOCKET_BAD;
  }
  int s = fd.release();
  t->reaper.opened(s);
  t->dialled.push_back(s);
  return s;
}

int Transport::Impl::onCloseSocket(void* arg, curl_socket_t fd) {
  static_cast<Impl*>(arg)->reaper.closed(fd);
  return ::close(fd);
}

// After a transfer: its connections are idle from now on.
void Transport::Impl::markUsed() {
  dialled.push_back(lastSocket);
  reaper.transferEnds(dialled);
  dialled.clear();
}

Transport::Impl::~Impl() {
  // libcurl closes its connections through onCloseSocket, which needs the
  // members below the handles.
  easy.reset();
  multi.reset();
}

Error Transport::Impl::setRequest(const Request& req, Slist& headers) {
  for (const std::string& h : req.headers)
    if (Error err = append(headers, h.c_str())) return err;
  // Entries without a value remove what libcurl would add by itself.
  for (const char* off :
       {"Accept:", "Expect:", "Content-Type:", "Proxy-Connection:"})
    if (Error err = append(headers, off)) return err;

  long timeoutMs = 0;
  if (req.deadline) {
    auto rest =
        std::chrono::ceil<milliseconds>(*req.deadline - steady_clock::now());
    timeoutMs = static_cast<long>(std::max<int64_t>(rest.count(), 1));
  }
  std::string url = req.url->wireUrl();
  // A request forwarded by an HTTP proxy names the host as written: the
  // target libcurl makes would drop a default port the URL spells out.
  bool forwarded = proxy && req.url->scheme == "http" &&
                   (proxy->scheme == "http" || proxy->scheme == "https");

  Options o(easy.get());
  auto set = [&](CURLoption opt, auto value) { o.set(opt, value); };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_REQUEST_TARGET, forwarded ? url.c_str() : nullptr);
  set(CURLOPT_HTTPHEADER, headers.get());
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
  set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  return o.check();
}

// The reason for a lookup or dial of the tool's own that failed.
Error Transport::Impl::dialFailure(
    const Error& err, const Url& url,
    const std::optional<steady_clock::time_point>& limit) {
  Fault f;
  f.kind = dialKind;
  if (dialKind == FaultKind::kConnect) {
    f.text = err.message();
    f.oserr = SysErrno(err).value_or(0);
  } else {
    f.lookup = err.message();
  }
  bool timedOut = limit && steady_clock::now() + milliseconds(5) >= *limit;
  return faultReason(f, url, proxy, timedOut);
}

Fault Transport::Impl::fault(CURLcode rc) {
  Fault f;
  f.kind = handshakeExpired ? FaultKind::kHandshakeTimeout : faultKind(rc);
  f.text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  long oserr = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &oserr);
  f.oserr = static_cast<int>(oserr);
  // libcurl turns down a header line of over 100 kB as if memory had run
  // out, and says nothing; after the request went out, that is what it was.
  long sent = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_REQUEST_SIZE, &sent);
  if (rc == CURLE_OUT_OF_MEMORY && errbuf[0] == '\0' && sent > 0) {
    f.kind = FaultKind::kMalformed;
    f.text = "header line longer than 102400 bytes";
  }
  if (f.kind == FaultKind::kTls && proxy) {
    long verify = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_PROXY_SSL_VERIFYRESULT, &verify);
    f.proxyVerifyFailed = verify != 0 && (rc == CURLE_PEER_FAILED_VERIFICATION ||
                                          rc == CURLE_SSL_CONNECT_ERROR);
  }
  return f;
}

Transport::Transport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Transport::~Transport() = default;

Error Transport::create(TransportEnv env, std::unique_ptr<Transport>& out,
                         std::chrono::nanoseconds idleLimit) {
  auto impl = std::make_unique<Impl>(std::move(env), idleLimit);
  if (Error err = impl->setUp()) return err;
  out.reset(new Transport(std::move(impl)));
  return {};
}

Error Transport::roundTrip(const Request& req, Response& resp) {
  Impl& t = *impl_;
  std::lock_guard<std::mutex> lock(t.mu);
  t.hop = Impl::Hop{};
  t.hop.tls = req.url->scheme == "https";
  t.hop.head = req.method == "HEAD";
  t.hop.body = req.body;
  t.errbuf[0] = '\0';
  t.deadline = req.deadline;
  t.dialErr = {};

  if (Error err = t.setProxy(*req.url)) return err;
  if (Error err = t.setRoute(*req.url)) return err;
  if (t.dialErr) return t.dialFailure(t.dialErr, *req.url, req.deadline);
  Slist headers;
  Error err = t.setRequest(req, headers);
  CURLcode rc = CURLE_OK;
  if (!err) {
    t.reaper.transferStarts();
    rc = t.perform();
    t.markUsed();
  }
  curl_easy_setopt(t.easy.get(), CURLOPT_HTTPHEADER, nullptr);
  if (err) return err;

  // A complete final header block is the answer, whatever libcurl made of
  // the unread body after it.
  if (t.hop.block.complete()) {
    resp.code = t.hop.block.code();
    // HTTP/2 carries no reason phrase; the standard one stands in.
    resp.statusText =
        t.hop.h2 ? statusText(resp.code) : t.hop.block.statusText();
    resp.location = t.hop.block.location();
    return {};
  }
  if (t.dialErr) return t.dialFailure(t.dialErr, *req.url, req.deadline);
  bool timedOut = rc == CURLE_OPERATION_TIMEDOUT && req.deadline &&
                  steady_clock::now() + milliseconds(5) >= *req.deadline;
  return faultReason(t.fault(rc), *req.url, t.proxy, timedOut);
}

TransportEnv transportEnvFrom(const char* const* envp) {
  TransportEnv env;
  env.proxy = proxyEnvFrom(envp);
  env.trust = chooseTrustSources(lookupEnv("SSL_CERT_FILE", envp).value_or(""),
                                 lookupEnv("SSL_CERT_DIR", envp).value_or(""));
  return env;
}

}  // namespace ping
