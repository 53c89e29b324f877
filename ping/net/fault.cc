#include "ping/net/fault.h"

#include "ping/base/sys.h"
#include "ping/base/text.h"
#include "ping/net/exchange.h"
#include "ping/resolve/lookup_error.h"

namespace ping {
namespace {

// The layer's TLS text without its "SSL" and library-version prefixes:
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

// "tls: certificate is valid for a, b, not host": at most a few of the
// names, since a certificate may hold hundreds.
std::string nameReason(const Fault& f, const std::string& host) {
  constexpr size_t kShown = 5;
  std::string r = "tls: certificate is valid for ";
  for (size_t i = 0; i < f.certNames.size() && i < kShown; i++)
    r += (i ? ", " : "") + f.certNames[i];
  if (f.certNames.size() > kShown)
    r += " and " + std::to_string(f.certNames.size() - kShown) + " more";
  if (f.certNames.empty()) r += "no name";
  return r + ", not " + host;
}

// The system's words for the failed call when the layer knows its errno,
// else the layer's own.
std::string osText(const Fault& f, const std::string& text) {
  return f.oserr ? sysErrorText(f.oserr) : text;
}

// The reason for a failure that lies with the proxy; empty when it does not.
// The layer's texts do not say which side failed: the kind tells.
std::string proxyReason(const Fault& f, const Proxy& proxy,
                        const std::string& text) {
  std::string at = "proxy " + proxy.url() + ": ";
  switch (f.kind) {
    case FaultKind::kResolveProxy:
      if (!f.lookup.empty()) return at + f.lookup;
      return at + noSuchHost(proxy.host).message();
    case FaultKind::kConnect:
      return at + "connect: " + osText(f, text);
    case FaultKind::kProxy: {
      std::string t = text;
      if (t.ends_with(".")) t.pop_back();
      return at + t;
    }
    case FaultKind::kRecv:
      // A refused CONNECT: "CONNECT tunnel failed, response 407".
      if (text.starts_with("CONNECT ")) return at + text;
      return "";
    case FaultKind::kTls:
      if (f.atProxy) return at + tlsReason(text);
      return "";
    case FaultKind::kTlsName:
      if (f.atProxy) return at + nameReason(f, proxy.host);
      return "";
    default:
      return "";
  }
}

}  // namespace

Error faultReason(const Fault& f, const Url& url,
                  const std::optional<Proxy>& proxy, bool timedOut) {
  if (f.kind == FaultKind::kHandshakeTimeout)
    return Error::New("tls: handshake timeout");
  std::string text = lowerFirst(f.text);
  std::string r;
  switch (f.kind) {
    case FaultKind::kResolve:
      r = f.lookup.empty() ? noSuchHost(url.hostname()).message() : f.lookup;
      break;
    case FaultKind::kConnect:
      r = "connect to " + url.host + ": " + osText(f, text);
      break;
    case FaultKind::kClosed:
      r = "connection closed by server before response";
      break;
    case FaultKind::kSend:
      r = f.oserr ? "write: " + sysErrorText(f.oserr) : text;
      break;
    case FaultKind::kRecv:
      r = f.oserr ? "read: " + sysErrorText(f.oserr) : text;
      break;
    case FaultKind::kMalformed:
      // The layer rejects a malformed status line without showing it.
      r = "malformed HTTP response (" + text + ")";
      break;
    case FaultKind::kTls:
      r = tlsReason(text);
      break;
    case FaultKind::kTlsName:
      r = nameReason(f, url.hostname());
      break;
    default:
      r = text;
  }
  if (proxy)
    if (std::string p = proxyReason(f, *proxy, text); !p.empty()) r = p;
  if (timedOut) r += kTimeLimitRemark;
  return Error::New(r);
}

}  // namespace ping
