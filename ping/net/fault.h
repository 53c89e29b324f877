// The reason an exchange failed, worded from what the HTTP layer reports.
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
  kConnect,           // no connection to the host (or to the proxy)
  kClosed,            // closed before a response, or not safe to resend
  kSend,              // writing the request failed
  kRecv,              // reading the response failed
  kMalformed,         // a status line the layer rejected
  kTls,               // the TLS handshake or the certificate
  kTlsName,           // a certificate for other names than the one asked for
  kHandshakeTimeout,  // the TLS handshake ran over its limit
  kProxy,             // the SOCKS handshake with the proxy
  kOther,
};

struct Fault {
  FaultKind kind = FaultKind::kOther;
  std::string text;  // the layer's own words, "Failed to connect to ..."
  int oserr = 0;     // errno of the failed system call; 0 when unknown
  bool atProxy = false;  // the TLS failure is an https proxy's
  // For kResolve and kResolveProxy, when the tool's own lookup failed: its
  // whole reason, "lookup h on 10.0.0.53:53: timeout".
  std::string lookup{};
  std::vector<std::string>
      certNames{};  // kTlsName: what the certificate is for
};

// The reason for f on a request to url through proxy (none: direct). A
// failure that lies with the proxy reads "proxy <proxy URL>: ...". When the
// report's deadline cut the exchange short (timedOut), the time-limit remark
// follows.
Error faultReason(const Fault& f, const Url& url,
                  const std::optional<Proxy>& proxy, bool timedOut);

}  // namespace ping
