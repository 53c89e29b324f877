/*
 * Turns a transport Fault into the reason text an Error carries. faultReason first asks proxyWords
 * whether the failure lies with the proxy, and prefixes such a reason with "proxy <url>: ".
 * Otherwise words describes the failure against the request's own URL. TLS failures from either
 * path go through tlsWords, which tries name mismatch, handshake timeout, certificate verification
 * and handshake reason in that order. When the report's deadline cut the exchange short, the
 * time-limit remark is appended last.
 */
#include "ping/net/fault.h"

#include <openssl/ssl.h>
#include <openssl/sslerr.h>
#include <openssl/x509_vfy.h>

#include "ping/base/quote.h"
#include "ping/base/sys.h"
#include "ping/net/exchange.h"
#include "ping/net/header_block.h"
#include "ping/net/status_text.h"
#include "ping/resolve/lookup_error.h"

namespace ping {
namespace {

// OpenSSL files a TLS alert the peer sent under this offset plus the
// alert's number.
constexpr int kAlert = SSL_AD_REASON_OFFSET;

// Maps an X509 verification code to a short phrase. Several codes that all mean no trusted issuer
// was found share one phrase, and any code not listed falls back to "certificate not trusted".
std::string verifyWords(int err) {
  switch (err) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return "certificate signed by an unknown authority";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return "certificate is self-signed";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "certificate chain ends in a self-signed certificate not "
             "trusted here";
    case X509_V_ERR_CERT_HAS_EXPIRED: return "certificate expired";
    case X509_V_ERR_CERT_NOT_YET_VALID: return "certificate not yet valid";
    case X509_V_ERR_CERT_REVOKED: return "certificate revoked";
    case X509_V_ERR_INVALID_PURPOSE: return "certificate not for a server";
    case X509_V_ERR_INVALID_CA:
      return "certificate signed by a certificate that is no authority";
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return "certificate signature does not verify";
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_CA_MD_TOO_WEAK:
      return "certificate key or signature too weak";
    default: return "certificate not trusted";
  }
}

// The handshake's failure, from OpenSSL's reason for it (an alert the
// server sent among them).
std::string handshakeWords(int reason) {
  switch (reason) {
    // What OpenSSL makes of an answer that is not TLS at all: an HTTP
    // response, say, whose first bytes do not read as a record.
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_UNKNOWN_PROTOCOL:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_HTTPS_PROXY_REQUEST: return "server does not speak TLS";
    // Alerts the server sent are matched as kAlert plus the alert's number, side by side with
    // OpenSSL's own reason codes.
    case kAlert + SSL_AD_PROTOCOL_VERSION:
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_VERSION_TOO_LOW:
    case SSL_R_VERSION_TOO_HIGH:
      return "no protocol version in common (TLS 1.2 and 1.3 offered)";
    case SSL_R_UNEXPECTED_EOF_WHILE_READING:
      return "connection closed during handshake";
    case kAlert + SSL_AD_HANDSHAKE_FAILURE:
    case SSL_R_NO_CIPHERS_AVAILABLE: return "server refused the handshake";
    case kAlert + SSL_AD_CERTIFICATE_REQUIRED:
    case kAlert + SSL_AD_BAD_CERTIFICATE:
      return "server requires a client certificate";
    case kAlert + SSL_AD_UNRECOGNIZED_NAME:
      return "server does not know the name asked for";
    case kAlert + SSL_AD_NO_APPLICATION_PROTOCOL:
      return "no application protocol in common";
    case kAlert + SSL_AD_ACCESS_DENIED: return "server denied access";
    case kAlert + SSL_AD_INTERNAL_ERROR: return "server failed the handshake";
    case SSL_R_CERTIFICATE_VERIFY_FAILED: return "certificate not trusted";
    // An unlisted reason above kAlert is an alert from the server. Anything else gets the generic
    // handshake failure.
    default:
      return reason > kAlert ? "server ended the handshake"
                             : "handshake failed";
  }
}

// "certificate is valid for a, b, not host": at most a few of the names,
// since a certificate may hold hundreds.
std::string nameWords(const Fault& f, const std::string& host) {
  // Example: with names a through g and host h, the result is "certificate is valid for a, b, c,
  // d, e and 2 more, not h".
  constexpr size_t kShown = 5;
  std::string r = "certificate is valid for ";
  for (size_t i = 0; i < f.certNames.size() && i < kShown; i++)
    r += (i ? ", " : "") + f.certNames[i];
  if (f.certNames.size() > kShown)
    r += " and " + std::to_string(f.certNames.size() - kShown) + " more";
  // An empty list yields "certificate is valid for no name, not h".
  if (f.certNames.empty()) r += "no name";
  return r + ", not " + host;
}

// Name mismatch and handshake timeout are decided by kind first. After that, a nonzero verifyError
// wins over tlsReason, so a failed certificate check is told by its verification code. host is the
// target's or the proxy's, as the caller passes it.
std::string tlsWords(const Fault& f, const std::string& host) {
  if (f.kind == FaultKind::kTlsName) return "tls: " + nameWords(f, host);
  if (f.kind == FaultKind::kHandshakeTimeout) return "tls: handshake timeout";
  if (f.verifyError != 0) return "tls: " + verifyWords(f.verifyError);
  return "tls: " + handshakeWords(f.tlsReason);
}

// A SOCKS5 proxy's failure, with the target it was asked to connect.
std::string socksWords(const Fault& f, const Proxy& proxy, const Url& url) {
  // Only the codes about reaching the target carry this prefix; the rest describe the proxy's own
  // refusal.
  std::string target = "connect to " + url.host + ": ";
  switch (f.socks) {
    case SocksFault::kGeneralFailure: return target + "general failure";
    case SocksFault::kNotAllowed:
      return target + "not allowed by the proxy's rules";
    case SocksFault::kNetworkUnreachable:
      return target + "network is unreachable";
    case SocksFault::kHostUnreachable: return target + "no route to host";
    case SocksFault::kConnectionRefused: return target + "connection refused";
    case SocksFault::kTtlExpired: return target + "TTL expired";
    case SocksFault::kCommandNotSupported:
      return "the proxy does not connect on request";
    case SocksFault::kAddressNotSupported:
      return "the proxy takes no address of this type";
    case SocksFault::kAuthFailed: return "user or password refused";
    case SocksFault::kNoAuthMethod:
      // The wording turns on whether a user was configured for the proxy.
      return proxy.hasUser ? "the proxy takes no user and password"
                           : "the proxy requires a user and password";
    case SocksFault::kClosed: return "connection closed by the proxy";
    case SocksFault::kNameTooLong: return "host name too long for the proxy";
    default: return "SOCKS5 handshake failed";
  }
}

// The reason for a failure that lies with the proxy; empty when it does not.
std::string proxyWords(const Fault& f, const Proxy& proxy, const Url& url) {
  // faultReason asks this first whenever a proxy is set, so a kConnect fault is then blamed on the
  // proxy. TLS faults count as the proxy's only when atProxy is set. Otherwise the empty result
  // hands them to words, which names the target host.
  switch (f.kind) {
    case FaultKind::kResolveProxy:
      return f.lookup.empty() ? noSuchHost(proxy.host).message() : f.lookup;
    case FaultKind::kConnect:
      // An oserr of zero is reported with ECONNREFUSED's text, here and in words.
      return "connect: " + sysErrorText(f.oserr ? f.oserr : ECONNREFUSED);
    case FaultKind::kProxyRefused:
      // A 407 answer to CONNECT is told as an authentication problem rather than as a status.
      if (f.connectCode == 407)
        return proxy.hasUser ? "authentication failed"
                             : "authentication required";
      return "CONNECT refused: " + statusText(f.connectCode);
    case FaultKind::kSocks: return socksWords(f, proxy, url);
    case FaultKind::kProxyTimeout: return "timeout";
    case FaultKind::kTls:
    case FaultKind::kTlsName:
    case FaultKind::kHandshakeTimeout:
      return f.atProxy ? tlsWords(f, proxy.host) : "";
    default: return "";
  }
}

// What the HTTP layer refused of a status line, by the same rules the tool
// holds every line to.
std::string statusLineWords(const Fault& f) {
  // Checks run in order: a refused version, then an empty line, then a reparse with
  // parseStatusLine, whose own error is used when the reparse fails.
  if (!f.version.empty()) return "malformed HTTP version " + quote(f.version);
  if (f.statusLine.empty()) return "malformed HTTP response";
  int code = 0;
  if (Error err = parseStatusLine(f.statusLine, code)) return err.message();
  // Fine by those rules, and refused all the same.
  return "unsupported HTTP response " + quote(f.statusLine);
}

std::string words(const Fault& f, const Url& url) {
  switch (f.kind) {
    case FaultKind::kResolve:
      // An empty lookup text falls back to the no-such-host error for the URL's hostname.
      return f.lookup.empty() ? noSuchHost(url.hostname()).message() : f.lookup;
    case FaultKind::kConnect:
      return "connect to " + url.host + ": " +
             sysErrorText(f.oserr ? f.oserr : ECONNREFUSED);
    case FaultKind::kBadPort:
      return "connect to " + url.host + ": invalid port";
    case FaultKind::kClosed:
      return "connection closed by server before response";
    case FaultKind::kClosedInHeader:
      return "connection closed by server during response header";
    case FaultKind::kSend:
      return f.oserr ? "write: " + sysErrorText(f.oserr) : "write failed";
    case FaultKind::kRecv:
      return f.oserr ? "read: " + sysErrorText(f.oserr) : "read failed";
    case FaultKind::kStatusLine: return statusLineWords(f);
    case FaultKind::kHeaderLine:
      return "response header line longer than 102400 bytes";
    case FaultKind::kHeaderSize:
      return "response header longer than 307200 bytes";
    case FaultKind::kTls:
    case FaultKind::kTlsName:
    case FaultKind::kHandshakeTimeout: return tlsWords(f, url.hostname());
    case FaultKind::kHttp2Stream:
      return "http2: stream closed by server with an error";
    case FaultKind::kHttp2: return "http2: connection ended before response";
    case FaultKind::kTimeout:
    // Without a proxy, kProxyTimeout reads as a plain timeout.
    case FaultKind::kProxyTimeout: return "timeout";
    case FaultKind::kOutOfMemory: return "out of memory";
    default: return "transfer failed";
  }
}

}  // namespace

// Example: a kConnect fault with oserr 0 through proxy P reads "proxy <P's url>: connect: "
// followed by ECONNREFUSED's text. The same fault with no proxy reads "connect to <host>: "
// followed by that text.
Error faultReason(const Fault& f, const Url& url,
                  const std::optional<Proxy>& proxy, bool timedOut) {
  std::string r;
  if (proxy)
    if (std::string p = proxyWords(f, *proxy, url); !p.empty())
      r = "proxy " + proxy->url() + ": " + p;
  if (r.empty()) r = words(f, url);
  // The remark is added whatever the fault's kind, so even a refused status line ends with it when
  // timedOut is set.
  if (timedOut) r += kTimeLimitRemark;
  return Error::New(r);
}

}  // namespace ping
