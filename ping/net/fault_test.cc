#include "ping/net/fault.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>

namespace ping {
namespace {

TEST(FaultReason, WordsWhatTheLayerReports) {
  Proxy socks{"socks5", "p", 1080, false, "", ""};
  Proxy https{"https", "p", 443, true, "u", "secret"};
  const struct {
    const char* name;
    Fault fault;
    const Proxy* proxy;
    bool timedOut;
    const char* want;
  } cases[] = {
      {"no such host", {FaultKind::kResolve, "Could not resolve host: svc"},
       nullptr, false, "lookup svc.example: no such host"},
      {"the tool's own lookup",
       {FaultKind::kResolve, "", 0, false, "lookup svc.example on 10.0.0.53:53: timeout"},
       nullptr, true,
       "lookup svc.example on 10.0.0.53:53: timeout (client time limit "
       "exceeded while awaiting headers)"},
      {"refused, by errno", {FaultKind::kConnect, "Failed to connect", ECONNREFUSED},
       nullptr, false, "connect to svc.example:81: connection refused"},
      {"refused, the layer's words",
       {FaultKind::kConnect, "Failed to connect to x"}, nullptr, false,
       "connect to svc.example:81: failed to connect to x"},
      {"closed", {FaultKind::kClosed, "Empty reply from server"}, nullptr, false,
       "connection closed by server before response"},
      {"reset", {FaultKind::kRecv, "Recv failure", ECONNRESET}, nullptr, false,
       "read: connection reset by peer"},
      {"send", {FaultKind::kSend, "Send failure", EPIPE}, nullptr, false,
       "write: broken pipe"},
      {"malformed", {FaultKind::kMalformed, "Unsupported HTTP version in response"},
       nullptr, false,
       "malformed HTTP response (unsupported HTTP version in response)"},
      {"certificate", {FaultKind::kTls, "SSL certificate problem: self-signed"},
       nullptr, false, "tls: certificate problem: self-signed"},
      {"handshake over time", {FaultKind::kHandshakeTimeout, "x"}, nullptr, true,
       "tls: handshake timeout"},
      {"cut short by the deadline",
       {FaultKind::kOther, "Operation timed out after 1000 milliseconds"},
       nullptr, true,
       "operation timed out after 1000 milliseconds (client time limit "
       "exceeded while awaiting headers)"},
      {"proxy name", {FaultKind::kResolveProxy, "Could not resolve proxy: p"},
       &socks, false, "proxy socks5://p:1080: lookup p: no such host"},
      {"the proxy's name, by the tool's own lookup",
       {FaultKind::kResolveProxy, "", 0, false, "lookup p: no such host"},
       &socks, false, "proxy socks5://p:1080: lookup p: no such host"},
      {"proxy refused", {FaultKind::kConnect, "Failed", ECONNREFUSED}, &socks,
       false, "proxy socks5://p:1080: connect: connection refused"},
      {"socks handshake", {FaultKind::kProxy, "SOCKS5 authentication failed."},
       &socks, false, "proxy socks5://p:1080: SOCKS5 authentication failed"},
      {"refused CONNECT", {FaultKind::kRecv, "CONNECT tunnel failed, response 407"},
       &https, false, "proxy https://p:443: CONNECT tunnel failed, response 407"},
      {"a reset behind the proxy is the service's",
       {FaultKind::kRecv, "Recv failure", ECONNRESET}, &https, false,
       "read: connection reset by peer"},
      {"the proxy's certificate",
       {FaultKind::kTls, "SSL certificate problem: unknown ca", 0, true}, &https,
       false, "proxy https://p:443: tls: certificate problem: unknown ca"},
      {"the service's certificate behind the proxy",
       {FaultKind::kTls, "SSL certificate problem: unknown ca", 0, false}, &https,
       false, "tls: certificate problem: unknown ca"},
  };
  Url url;
  ASSERT_FALSE(parseUrl("http://svc.example:81/p", url));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Proxy> proxy;
    if (c.proxy) proxy = *c.proxy;
    Error err = faultReason(c.fault, url, proxy, c.timedOut);
    EXPECT_EQ(err.message(), c.want);
    EXPECT_EQ(err.message().find("secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace ping
