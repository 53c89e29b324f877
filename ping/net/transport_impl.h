// The inside of the transport, shared by its files: the libcurl handles,
// the state of the request under way (one Hop), and the pieces that set
// options, choose the route, drive the transfer and word its failure. Only
// the transport's own files include this, and with it curl.h.
#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ping/base/deleter.h"
#include "ping/base/sys.h"
#include "ping/net/exchange.h"
#include "ping/net/fault.h"
#include "ping/net/header_block.h"
#include "ping/net/idle_reaper.h"
#include "ping/net/proxy.h"
#include "ping/net/transport.h"
#include "ping/net/trust.h"
#include "ping/resolve/resolver.h"

namespace ping {

using TimePoint = std::chrono::steady_clock::time_point;

// Name resolution and connecting together. The tool dials, so libcurl's
// own connect limit only backs it up, with a proxy's and the handshake's
// time on top.
inline constexpr auto kSetUpLimit = std::chrono::seconds(30);
inline constexpr long kConnectTimeoutMs = 40000;
inline constexpr auto kHandshakeLimit = std::chrono::seconds(10);
// What a followed redirect's body may hold and still be read to its end.
inline constexpr size_t kDrainLimit = 2048;

using Slist = Owned<curl_slist, curl_slist_free_all>;

// Appends line to list; fails only when memory runs out.
Error append(Slist& list, const char* line);

// Why libcurl or OpenSSL could not be set up as the tool needs, in the
// tool's words: "HTTP client set-up: out of memory".
Error setUpFailure(CURLcode rc);

// Whether the report's deadline has come, give or take the milliseconds
// libcurl rounds its own timers to.
bool deadlinePassed(const std::optional<TimePoint>& deadline);

// What the last TLS handshake saw, for the words of its failure.
struct TlsSeen {
  const SSL_CTX* ctx = nullptr;  // the context of the handshake
  int verifyError = 0;  // X509_V_ERR_* of the first failed check; 0 none
  // OpenSSL's reason for the failure (SSL_R_*, an alert received among
  // them), taken before libcurl empties the error queue; 0 none.
  int reason = 0;
  bool h2 = false;              // the handshake agreed on HTTP/2
  Owned<X509, X509_free> leaf;  // the server's own certificate
};

// The names a certificate is for: its alternative names (host names and
// addresses), or its common name when it has none.
std::vector<std::string> certNames(X509* cert);

// Everything one request (one hop of a report) sets up and records. It is
// made fresh for each hop, so nothing of the last one lingers into the next.
struct Hop {
  // The request.
  bool tls = false;  // an "https" URL
  bool head = false;
  std::string_view body;
  size_t sent = 0;                    // body bytes handed to libcurl
  std::optional<TimePoint> deadline;  // the report's
  bool idleWatch = false;
  Slist headers;  // read by libcurl during the transfer

  // The route: the proxy, if any, and where a new connection goes.
  std::optional<Proxy> proxy;
  std::string dialHost;    // the URL's host or the proxy's
  bool literalV6 = false;  // an IPv6 address libcurl reads itself
  Slist resolve;           // an address for every name libcurl would resolve
  Error dialErr;           // why the connection could not be made
  FaultKind dialKind = FaultKind::kConnect;  // and where it failed
  std::vector<int> dialled;                  // sockets made for it

  // The transfer.
  // A plaintext answer as it arrives, looked at before libcurl reads it:
  // libcurl refuses some status lines without handing them to a callback.
  int peekFd = -1;     // the connection's socket while the look goes on
  std::string peeked;  // the answer so far, from its start
  HeaderBlock block;
  Error statusErr;     // a status line the tool refused
  bool h2 = false;     // the answer came over HTTP/2
  bool drain = false;  // read up to kDrainLimit bytes of body
  size_t drained = 0;
  // When the TLS handshake under way began; unset when none is. libcurl
  // has no limit for the handshake alone, so the transfer loop keeps it.
  std::optional<TimePoint> handshakeSince;
  bool handshakeExpired = false;
  TlsSeen tlsSeen;
  // The hop's first TLS context: with an https proxy, the proxy's.
  const SSL_CTX* firstCtx = nullptr;
  curl_socket_t lastSocket = CURL_SOCKET_BAD;  // the connection it ended on
};

struct Transport::Impl {
  TransportEnv env;
  TrustStore trust;
  Resolver resolver;
  // Closes connections left idle too long, even while nothing else runs.
  // Made before the handles, so that it outlives them: libcurl closes its
  // connections through onCloseSocket until the end.
  std::chrono::nanoseconds idleLimit;
  IdleReaper reaper;
  std::mutex mu;  // one transfer at a time
  Owned<CURLM, curl_multi_cleanup> multi;
  Owned<CURL, curl_easy_cleanup> easy;
  char errbuf[CURL_ERROR_SIZE] = {};
  // The local and remote port of each connection the tool dialled, by
  // socket: how a hop finds the socket of a connection libcurl reuses.
  std::map<int, std::pair<int, int>> ports;
  Hop hop;

  Impl(TransportEnv e, std::chrono::nanoseconds idle)
      : env(std::move(e)), trust(env.trust), idleLimit(idle), reaper(idle) {}
  ~Impl();
  Error setUp();

  // transport_options.cc: every libcurl option.
  Error setOptions();                    // once, for all transfers
  Error setRequest(const Request& req);  // per hop, the request
  Error setRoute(const std::vector<std::string>& entries);  // per hop
  void clearHop();  // after the transfer

  // transport_route.cc: proxy choice, resolve entries, the dialing bridge.
  Error chooseRoute(const Url& url, std::vector<std::string>& entries);
  Error dialHop(const sockaddr* given, Fd& out);
  void markUsed();
  static curl_socket_t onOpenSocket(void* arg, curlsocktype purpose,
                                    curl_sockaddr* a);
  static int onCloseSocket(void* arg, curl_socket_t fd);
  static int onResolverStart(void*, void*, void* arg);

  // transport_loop.cc: the transfer, its callbacks, the look at the answer.
  CURLcode perform();
  static size_t onHeader(char* data, size_t size, size_t n, void* arg);
  static size_t onBody(char* data, size_t size, size_t n, void* arg);
  static size_t onRead(char* buf, size_t size, size_t n, void* arg);
  static int onSeek(void* arg, curl_off_t offset, int origin);
  static int onPrereq(void* arg, char*, char*, int remotePort, int localPort);
  void peekAnswer();
  void stopPeeking();

  // transport_tls.cc: the TLS contexts and what their handshakes saw.
  bool negotiatedH2();
  static Impl* owner(const SSL* ssl);  // the transport of ssl's context
  static CURLcode onSslCtx(CURL*, void* sslctx, void* arg);
  static void onTlsInfo(const SSL* ssl, int where, int);
  static int onVerify(int ok, X509_STORE_CTX* store);

  // transport_fault.cc: what a failed hop is called.
  Error dialFailure(const Url& url);
  Error failure(CURLcode rc, const Url& url);
  FaultKind faultKind(CURLcode rc, Fault& f) const;
  void refusedLine(Fault& f) const;
};

}  // namespace ping
