#include "ping/net/fault.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <string>

namespace ping {
namespace {

// A Fault with only its kind set; every other field keeps its default, such as an oserr of 0 and
// no lookup text.
Fault fault(FaultKind kind) { return Fault{kind}; }

// Lets a table row set just the fields its case needs, inline, through a lambda that takes the
// Fault by reference before it is returned.
template <typename Set>
Fault with(FaultKind kind, Set set) {
  Fault f{kind};
  set(f);
  return f;
}

TEST(FaultReason, WordsWhatTheLayerReports) {
  // Only the https proxy carries a user and password, so the check at the end of the loop has a
  // password to look for.
  Proxy socks{"socks5", "p", 1080, false, "", ""};
  Proxy https{"https", "p", 443, true, "u", "secret"};
  Proxy http{"http", "p", 3128, false, "", ""};
  using K = FaultKind;
  // proxy is a pointer so that nullptr can stand for a direct request; timedOut adds the
  // time-limit remark after the reason.
  const struct {
    const char* name;
    Fault fault;
    const Proxy* proxy;
    bool timedOut;
    const char* want;
  } cases[] = {
      {"no such host", fault(K::kResolve), nullptr, false,
       "lookup svc.example: no such host"},
      {"the tool's own lookup",
       with(K::kResolve,
            [](Fault& f) {
              // With lookup set, the tool's own reason is used word for word in place of "lookup
              // <host>: no such host", and timedOut still appends its remark.
              f.lookup = "lookup svc.example on 10.0.0.53:53: timeout";
            }),
       nullptr, true,
       "lookup svc.example on 10.0.0.53:53: timeout (client time limit "
       "exceeded while awaiting headers)"},
      {"refused", with(K::kConnect, [](Fault& f) { f.oserr = ECONNREFUSED; }),
       nullptr, false, "connect to svc.example:81: connection refused"},
      {"unreachable",
       with(K::kConnect, [](Fault& f) { f.oserr = ENETUNREACH; }), nullptr,
       false, "connect to svc.example:81: network is unreachable"},
      {"a port no connection goes to", fault(K::kBadPort), nullptr, false,
       "connect to svc.example:81: invalid port"},
      {"closed", fault(K::kClosed), nullptr, false,
       "connection closed by server before response"},
      {"closed in the header", fault(K::kClosedInHeader), nullptr, false,
       "connection closed by server during response header"},
      {"reset", with(K::kRecv, [](Fault& f) { f.oserr = ECONNRESET; }), nullptr,
       false, "read: connection reset by peer"},
      {"send", with(K::kSend, [](Fault& f) { f.oserr = EPIPE; }), nullptr,
       false, "write: broken pipe"},
      {"a line refused unseen", fault(K::kStatusLine), nullptr, false,
       "malformed HTTP response"},
      {"a line refused, seen",
       with(K::kStatusLine, [](Fault& f) { f.statusLine = "HTTP/1.x 200"; }),
       nullptr, false, R"(malformed HTTP version "HTTP/1.x")"},
      {"a line refused that the rules take",
       with(K::kStatusLine, [](Fault& f) { f.statusLine = "HTTP/1.2 200"; }),
       nullptr, false, R"(unsupported HTTP response "HTTP/1.2 200")"},
      {"only the version told",
       with(K::kStatusLine, [](Fault& f) { f.version = "HTTP/2"; }), nullptr,
       false, R"(malformed HTTP version "HTTP/2")"},
      {"header line", fault(K::kHeaderLine), nullptr, false,
       "response header line longer than 102400 bytes"},
      {"not TLS",
       with(K::kTls,
            [](Fault& f) { f.tlsReason = SSL_R_WRONG_VERSION_NUMBER; }),
       nullptr, false, "tls: server does not speak TLS"},
      {"versions",
       with(K::kTls,
            [](Fault& f) {
              // OpenSSL reports a TLS alert as its alert code plus SSL_AD_REASON_OFFSET, so this
              // stands for a protocol-version alert received from the server.
              f.tlsReason = SSL_AD_REASON_OFFSET + SSL_AD_PROTOCOL_VERSION;
            }),
       nullptr, false,
       "tls: no protocol version in common (TLS 1.2 and 1.3 offered)"},
      {"an alert of no other words",
       with(K::kTls, [](Fault& f) { f.tlsReason = SSL_AD_REASON_OFFSET + 47; }),
       nullptr, false, "tls: server ended the handshake"},
      {"unknown authority",
       with(K::kTls,
            [](Fault& f) {
              // When the verify error is set, it chooses the words: this row expects the
              // unknown-authority text, not a generic verify failure.
              f.tlsReason = SSL_R_CERTIFICATE_VERIFY_FAILED;
              f.verifyError = X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
            }),
       nullptr, false, "tls: certificate signed by an unknown authority"},
      {"expired",
       with(K::kTls,
            [](Fault& f) { f.verifyError = X509_V_ERR_CERT_HAS_EXPIRED; }),
       nullptr, false, "tls: certificate expired"},
      {"names",
       with(
           K::kTlsName,
           [](Fault& f) { f.certNames = {"a", "b", "c", "d", "e", "f", "g"}; }),
       nullptr, false,
       "tls: certificate is valid for a, b, c, d, e and 2 more, not "
       "svc.example"},
      {"handshake over time", fault(K::kHandshakeTimeout), nullptr, false,
       "tls: handshake timeout"},
      {"cut short by the deadline", fault(K::kTimeout), nullptr, true,
       "timeout (client time limit exceeded while awaiting headers)"},
      {"http2 stream", fault(K::kHttp2Stream), nullptr, false,
       "http2: stream closed by server with an error"},
      {"http2 connection", fault(K::kHttp2), nullptr, false,
       "http2: connection ended before response"},
      {"proxy name", fault(K::kResolveProxy), &socks, false,
       "proxy socks5://p:1080: lookup p: no such host"},
      {"the proxy's name, by the tool's own lookup",
       with(K::kResolveProxy,
            [](Fault& f) { f.lookup = "lookup p on 10.0.0.53:53: timeout"; }),
       &socks, false,
       "proxy socks5://p:1080: lookup p on 10.0.0.53:53: timeout"},
      {"proxy refused",
       with(K::kConnect, [](Fault& f) { f.oserr = ECONNREFUSED; }), &socks,
       false, "proxy socks5://p:1080: connect: connection refused"},
      {"socks reply",
       with(K::kSocks,
            [](Fault& f) { f.socks = SocksFault::kHostUnreachable; }),
       &socks, false,
       "proxy socks5://p:1080: connect to svc.example:81: no route to host"},
      {"socks login",
       with(K::kSocks, [](Fault& f) { f.socks = SocksFault::kAuthFailed; }),
       &socks, false, "proxy socks5://p:1080: user or password refused"},
      {"socks wants a login",
       with(K::kSocks, [](Fault& f) { f.socks = SocksFault::kNoAuthMethod; }),
       &socks, false,
       "proxy socks5://p:1080: the proxy requires a user and password"},
      {"refused CONNECT",
       with(K::kProxyRefused, [](Fault& f) { f.connectCode = 403; }), &http,
       false, "proxy http://p:3128: CONNECT refused: 403 Forbidden"},
      {"proxy login refused",
       with(K::kProxyRefused, [](Fault& f) { f.connectCode = 407; }), &https,
       false, "proxy https://p:443: authentication failed"},
      {"proxy login wanted",
       with(K::kProxyRefused, [](Fault& f) { f.connectCode = 407; }), &http,
       false, "proxy http://p:3128: authentication required"},
      {"a reset behind the proxy is the service's",
       with(K::kRecv, [](Fault& f) { f.oserr = ECONNRESET; }), &https, false,
       "read: connection reset by peer"},
      {"the proxy's certificate",
       with(K::kTls,
            [](Fault& f) {
              // atProxy makes the TLS failure the proxy's, so the message gets the proxy prefix.
              f.atProxy = true;
              f.verifyError = X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT;
            }),
       &https, false, "proxy https://p:443: tls: certificate is self-signed"},
      {"the proxy's names",
       with(K::kTlsName,
            [](Fault& f) {
              // For the proxy's certificate, the name it is compared with is the proxy host p, not
              // svc.example.
              f.atProxy = true;
              f.certNames = {"q"};
            }),
       &https, false,
       "proxy https://p:443: tls: certificate is valid for q, not p"},
      {"the service's certificate behind the proxy",
       with(K::kTls,
            [](Fault& f) {
              // The same certificate fault without atProxy belongs to the service behind the
              // proxy, so no proxy prefix is expected.
              f.verifyError = X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT;
            }),
       &https, false, "tls: certificate is self-signed"},
      {"the proxy's handshake, out of time", fault(K::kProxyTimeout), &http,
       true,
       "proxy http://p:3128: timeout (client time limit exceeded while "
       "awaiting headers)"},
  };
  Url url;
  // parseUrl returns an error that is false on success; the host svc.example and port 81 show up
  // in the connect and name messages.
  ASSERT_FALSE(parseUrl("http://svc.example:81/p", url));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Proxy> proxy;
    // The table holds a pointer, so the proxy is copied into the optional that faultReason takes.
    if (c.proxy) proxy = *c.proxy;
    // For example, the names row lists seven names and expects five of them, then "and 2 more".
    Error err = faultReason(c.fault, url, proxy, c.timedOut);
    EXPECT_EQ(err.message(), c.want);
    // This check runs on every row, including those for the https proxy that carries credentials.
    EXPECT_EQ(err.message().find("secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace ping
