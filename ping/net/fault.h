// The reason an exchange failed, in the tool's own words: the one place
// where every failure of the connection layer is worded. The transport
// sorts what happened into a Fault (from codes and verdicts, never from a
// library's texts); faultReason words it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ping/error.h"
#include "ping/net/proxy.h"
#include "ping/net/url.h"

namespace ping {

// What went wrong, in the HTTP layer's terms but without its codes.
enum class FaultKind {
  kResolve,           // no address for the URL's host
  kResolveProxy,      // no address for the proxy's host
  kConnect,           // no connection to the host (or to the proxy): oserr
  kBadPort,           // the URL's port is none a connection can go to
  kClosed,            // closed by the server before any answer
  kClosedInHeader,    // closed by the server in the middle of the header
  kSend,              // writing the request failed: oserr
  kRecv,              // reading the answer failed: oserr
  kStatusLine,        // a status line the HTTP layer refused: statusLine
  kHeaderLine,        // a header line longer than the layer takes
  kHeaderSize,        // a header larger than the layer takes
  kTls,               // the TLS handshake: tlsReason, alert, verifyError
  kTlsName,           // a certificate for other names: certNames
  kHandshakeTimeout,  // the TLS handshake ran over its limit
  kProxyRefused,      // an HTTP proxy refused CONNECT: connectCode
  kSocks,             // a SOCKS5 proxy failed the connection: socks
  kProxyTimeout,      // the proxy's handshake ran out of time
  kHttp2Stream,       // the server ended the HTTP/2 stream with an error
  kHttp2,             // the HTTP/2 connection ended before the answer
  kTimeout,           // the time ran out awaiting the answer
  kOutOfMemory,
  kOther,
};

// How a SOCKS5 proxy failed the connection: its reply codes (RFC 1928,
// 1 to 8) and what went wrong before a reply.
enum class SocksFault {
  kOther = 0,
  kGeneralFailure = 1,
  kNotAllowed = 2,
  kNetworkUnreachable = 3,
  kHostUnreachable = 4,
  kConnectionRefused = 5,
  kTtlExpired = 6,
  kCommandNotSupported = 7,
  kAddressNotSupported = 8,
  kAuthFailed,    // user and password refused (RFC 1929)
  kNoAuthMethod,  // none of the methods offered suits the proxy
  kClosed,        // the proxy closed the connection
  kNameTooLong,   // the host name does not fit a request
};

struct Fault {
  FaultKind kind = FaultKind::kOther;
  int oserr = 0;  // errno of the failed system call; 0 when unknown
  // kResolve, kResolveProxy: the lookup's reason, "lookup h on
  // 10.0.0.53:53: timeout"; empty: no such host.
  std::string lookup{};
  // kStatusLine: the line refused, or only its version ("HTTP/2") when
  // that is all the layer told; both empty when nothing is known.
  std::string statusLine{};
  std::string version{};
  // TLS: the failure lies with an https proxy's handshake; the TLS
  // library's reason for the failed handshake (SSL_R_*, alerts received
  // included); the verification's verdict (X509_V_ERR_*); the names the
  // certificate is for.
  bool atProxy = false;
  int tlsReason = 0;
  int verifyError = 0;
  std::vector<std::string> certNames{};
  int connectCode = 0;  // kProxyRefused: the status of the answer
  SocksFault socks = SocksFault::kOther;
};

// The reason for f on a request to url through proxy (none: direct). A
// failure that lies with the proxy reads "proxy <proxy URL>: ...". When the
// report's deadline cut the exchange short (timedOut), the time-limit remark
// follows.
Error faultReason(const Fault& f, const Url& url,
                  const std::optional<Proxy>& proxy, bool timedOut);

}  // namespace ping
