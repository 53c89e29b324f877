#include "ping/net/proxy.h"

#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ping/base/env.h"
#include "ping/base/quote.h"
#include "ping/base/text.h"
#include "ping/net/url.h"
#include "ping/resolve/ip_addr.h"

namespace ping {
namespace {

// Characters a proxy's host name may hold (RFC 3986 reg-name, unescaped).
bool hostChar(char c) {
  return isAlnum(c) || std::strchr("-._~!$&'()*+,;=", c);
}

int defaultPort(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  if (scheme == "socks5" || scheme == "socks5h") return 1080;
  return 0;
}

// An IP address without a zone; an IPv4-mapped IPv6 address counts as the
// IPv4 address, so "::ffff:10.0.0.1" and "10.0.0.1" are the same host.
std::optional<IpAddr> parseAddr(std::string_view s) {
  std::optional<IpAddr> a = parseIp(s);
  if (!a || !a->zone.empty()) return std::nullopt;
  return unmapV4(*a);
}

int bits(const IpAddr& a) { return a.family == AF_INET ? 32 : 128; }

// Whether the first n bits of x and y agree (same family assumed).
bool prefixEqual(const IpAddr& x, const IpAddr& y, int n) {
  int whole = n / 8;
  if (std::memcmp(x.bytes.data(), y.bytes.data(), static_cast<size_t>(whole)) !=
      0)
    return false;
  if (n % 8 == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xff << (8 - n % 8));
  return (x.bytes[static_cast<size_t>(whole)] & mask) ==
         (y.bytes[static_cast<size_t>(whole)] & mask);
}

// "addr/len" with len within the family's width.
bool cidrContains(std::string_view entry, const IpAddr& host) {
  size_t slash = entry.find('/');
  std::optional<IpAddr> net = parseAddr(entry.substr(0, slash));
  uint64_t len = 0;
  if (!net || parseUint(entry.substr(slash + 1), 128, len)) return false;
  int n = static_cast<int>(len);
  // A mapped network was folded to IPv4 above; its length shrinks with it.
  if (net->family == AF_INET && entry.find(':') != std::string_view::npos)
    n -= kV4MappedBits;
  if (n < 0 || n > bits(*net)) return false;
  return net->family == host.family && prefixEqual(*net, host, n);
}

// Whether one trimmed, lower-case NO_PROXY entry exempts host:port. addr is
// the host read as an address, when it is one.
bool entryMatches(std::string_view e, std::string_view host,
                  const std::optional<IpAddr>& addr, int port) {
  if (e.find('/') != std::string_view::npos)
    return addr && cidrContains(e, *addr);

  std::string_view ehost = e, eport;
  if (!e.empty() && e[0] == '[') {
    size_t close = e.find(']');
    if (close == std::string_view::npos) return false;
    ehost = e.substr(1, close - 1);
    std::string_view rest = e.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      eport = rest.substr(1);
    }
  } else if (size_t colon = e.find(':');
             colon != std::string_view::npos &&
             e.find(':', colon + 1) == std::string_view::npos) {
    ehost = e.substr(0, colon);
    eport = e.substr(colon + 1);
  }
  if (ehost.empty()) return false;
  if (!eport.empty() || e.back() == ':') {
    if (parsePort(eport) != port) return false;
  }

  if (std::optional<IpAddr> ea = parseAddr(ehost)) return addr && *ea == *addr;
  if (addr) return false;  // names never match an address

  bool subOnly = false;
  if (ehost.starts_with("*.")) ehost.remove_prefix(1);
  if (ehost.starts_with(".")) {
    subOnly = true;
    ehost.remove_prefix(1);
  }
  if (ehost.empty()) return false;
  if (!subOnly && host == ehost) return true;
  return host.size() > ehost.size() && host.ends_with(ehost) &&
         host[host.size() - ehost.size() - 1] == '.';
}

bool bypass(std::string_view noProxy, std::string_view rawHost, int port) {
  std::string host = lower(rawHost);
  if (host == "localhost") return true;
  std::optional<IpAddr> addr = parseAddr(host);
  if (addr && isLoopback(*addr)) return true;
  for (std::string_view entry : split(noProxy, ',')) {
    std::string e = lower(trim(entry));
    if (e.empty()) continue;
    if (e == "*") return true;
    if (entryMatches(e, host, addr, port)) return true;
  }
  return false;
}

// A URL with both a scheme and a host; only the parts a proxy needs count,
// its path, query and fragment are ignored.
Error readProxyUrl(std::string_view s, Proxy& p) {
  const Error unreadable = Error::New("not a proxy URL");
  for (char c : s)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return unreadable;
  Url u;
  if (Error err = parseUrl(s, u)) return err;
  if (u.scheme.empty() || u.host.empty()) return unreadable;
  // A ":" with no port after it is taken as a typo, not as the default:
  // "http://http://p" read again must not become a proxy named "http".
  if (u.host.back() == ':') return unreadable;
  std::string host = u.hostname();
  if (host.empty()) return unreadable;
  if (u.host[0] == '[') {
    if (host.find(':') == std::string::npos || !parseAddr(host))
      return unreadable;
  } else {
    for (char c : host)
      if (!hostChar(c)) return unreadable;
  }
  p.scheme = u.scheme;
  p.host = lower(host);
  p.port = defaultPort(p.scheme);
  if (!u.portText().empty()) {
    if (u.port <= 0) return Error::New("invalid port");
    p.port = u.port;
  }
  p.hasUser = u.hasUser;
  p.user = u.user;
  p.password = u.password;
  return {};
}

}  // namespace

std::string Proxy::url() const {
  std::string h = host.find(':') == std::string::npos ? host : "[" + host + "]";
  return scheme + "://" + h + ":" + std::to_string(port);
}

Error parseProxy(std::string_view value, Proxy& out) {
  out = Proxy{};
  if (!readProxyUrl(value, out)) return {};
  out = Proxy{};
  return readProxyUrl("http://" + std::string(value), out);
}

ProxyEnv proxyEnvFrom(const char* const* envp) {
  ProxyEnv env;
  const struct {
    const char* name;
    std::string ProxyEnv::*field;
  } vars[] = {
      {"HTTP_PROXY", &ProxyEnv::HTTP_PROXY},
      {"http_proxy", &ProxyEnv::http_proxy},
      {"HTTPS_PROXY", &ProxyEnv::HTTPS_PROXY},
      {"https_proxy", &ProxyEnv::https_proxy},
      {"NO_PROXY", &ProxyEnv::NO_PROXY},
      {"no_proxy", &ProxyEnv::no_proxy},
      {"REQUEST_METHOD", &ProxyEnv::REQUEST_METHOD},
  };
  for (const auto& v : vars)
    env.*v.field = lookupEnv(v.name, envp).value_or("");
  return env;
}

Error chooseProxy(const ProxyEnv& env, const ProxyTarget& target,
                  std::optional<Proxy>& out) {
  out.reset();
  std::string_view name, value;
  auto pick = [&](std::string_view n1, const std::string& v1,
                  std::string_view n2, const std::string& v2) {
    name = v1.empty() ? n2 : n1;
    value = v1.empty() ? v2 : v1;
  };
  if (target.scheme == "http")
    pick("HTTP_PROXY", env.HTTP_PROXY, "http_proxy", env.http_proxy);
  else if (target.scheme == "https")
    pick("HTTPS_PROXY", env.HTTPS_PROXY, "https_proxy", env.https_proxy);
  if (value.empty()) return {};
  Proxy p;
  if (parseProxy(value, p)) return {};  // unreadable: ignored

  // A host that never goes through a proxy needs no verdict on one.
  int port = target.port != 0 ? target.port : defaultPort(target.scheme);
  const std::string& noProxy =
      env.NO_PROXY.empty() ? env.no_proxy : env.NO_PROXY;
  if (bypass(noProxy, target.host, port)) return {};

  // A CGI program gets request headers as variables: a "Proxy:" header
  // arrives as HTTP_PROXY, so the client must not trust it.
  if (target.scheme == "http" && !env.REQUEST_METHOD.empty())
    return Error::New("proxy: " + std::string(name) +
                      " is not used in a CGI environment");

  if (defaultPort(p.scheme) == 0)
    return Error::New("proxy: unsupported proxy scheme " + quote(p.scheme));
  out = std::move(p);
  return {};
}

}  // namespace ping
