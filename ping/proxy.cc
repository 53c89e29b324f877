/*
 * Decides whether a request goes through a proxy, as the standard proxy variables describe.
 * ProxyEnvFrom copies the relevant variables out of an environment, and ProxyEnvOnce does so for
 * the process just once. ChooseProxy picks the variable for the target's scheme and reads its
 * value with ParseProxy. It then lets bypass consult NO_PROXY, and only after that applies the CGI
 * and scheme checks. An unreadable value sends the request direct without an error, while a
 * readable one that cannot be used returns an error.
 */
#include "ping/proxy.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ping/env.h"
#include "ping/quote.h"


namespace ping {
namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// An all-blank string gives an empty view, which bypass then skips as an empty entry.
std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// Decimal port 1 to 65535; 0 for anything else.
int parsePort(std::string_view s) {
  // Five digits at most keeps v below 100000, so it cannot overflow before the range check;
  // leading zeros pass, so "00080" gives 80.
  if (s.empty() || s.size() > 5) return 0;
  int v = 0;
  for (char c : s) {
    if (!isDigit(c)) return 0;
    v = v * 10 + (c - '0');
  }
  return v <= 65535 ? v : 0;
}

int hexVal(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX pairs in either hex case; every other byte, "+" included, passes unchanged. A "%"
// without two hex digits after it fails the whole text, so both "%zz" and a trailing "%4" give
// none.
std::optional<std::string> unescape(std::string_view s) {
  std::string r;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') {
      r += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexVal(s[i + 1]), lo = hexVal(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    r += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return r;
}

// Characters a host name may hold in a URL (RFC 3986 reg-name, unescaped).
bool hostChar(char c) {
  return isAlpha(c) || isDigit(c) || std::strchr("-._~!$&'()*+,;=", c);
}

// The port a scheme implies; 0 marks a scheme that cannot be a proxy, which ChooseProxy turns into
// an error.
int defaultPort(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  if (scheme == "socks5" || scheme == "socks5h") return 1080;
  return 0;
}

// An IP address; an IPv4-mapped IPv6 address counts as the IPv4 address, so
// "::ffff:10.0.0.1" and "10.0.0.1" are the same host.
struct Addr {
  int bits = 0;  // 32 or 128
  std::array<uint8_t, 16> b{};
};

std::optional<Addr> parseAddr(std::string_view s) {
  // 45 characters is the longest text form of an IPv6 address, and the copy gives inet_pton its
  // terminating NUL. IPv4 is tried first and needs four dotted parts, so "0.0.1" is no address.
  if (s.empty() || s.size() > 45) return std::nullopt;
  std::string z(s);
  Addr a;
  if (inet_pton(AF_INET, z.c_str(), a.b.data()) == 1) {
    a.bits = 32;
    return a;
  }
  if (inet_pton(AF_INET6, z.c_str(), a.b.data()) != 1) return std::nullopt;
  static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // An address whose first twelve bytes are the ::ffff: prefix is moved down to its last four
  // bytes, with zeros after them, so it compares equal to the plain IPv4 form.
  if (std::memcmp(a.b.data(), mapped, 12) == 0) {
    std::memmove(a.b.data(), a.b.data() + 12, 4);
    std::memset(a.b.data() + 4, 0, 12);
    a.bits = 32;
    return a;
  }
  a.bits = 128;
  return a;
}

// Whether the first n bits of x and y agree (same family assumed).
bool prefixEqual(const Addr& x, const Addr& y, int n) {
  int whole = n / 8;
  if (std::memcmp(x.b.data(), y.b.data(), static_cast<size_t>(whole)) != 0)
    return false;
  if (n % 8 == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xff << (8 - n % 8));
  return (x.b[static_cast<size_t>(whole)] & mask) ==
         (y.b[static_cast<size_t>(whole)] & mask);
}

bool isLoopback(const Addr& a) {
  // Any 127.x.x.x counts, folded ::ffff: forms included; for IPv6 only ::1.
  if (a.bits == 32) return a.b[0] == 127;
  static const uint8_t one[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                  0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(a.b.data(), one, 16) == 0;
}

// "addr/len" with len within the family's width.
bool cidrContains(std::string_view entry, const Addr& host) {
  // entryMatches calls this only when a "/" is present, so slash is a real position.
  size_t slash = entry.find('/');
  std::optional<Addr> net = parseAddr(entry.substr(0, slash));
  std::string_view len = entry.substr(slash + 1);
  if (!net || len.empty() || len.size() > 3) return false;
  int n = 0;
  for (char c : len) {
    if (!isDigit(c)) return false;
    n = n * 10 + (c - '0');
  }
  // A mapped network was folded to IPv4 above; its length shrinks with it.
  if (net->bits == 32 && entry.find(':') != std::string_view::npos) n -= 96;
  if (n < 0 || n > net->bits) return false;
  // Families must agree, so an IPv6 range never holds an IPv4 host.
  return net->bits == host.bits && prefixEqual(*net, host, n);
}

// Whether one trimmed, lower-case NO_PROXY entry exempts host:port. addr is
// the host read as an address, when it is one.
bool entryMatches(std::string_view e, std::string_view host,
                  const std::optional<Addr>& addr, int port) {
  // A "/" marks a CIDR range, which can match only hosts that are addresses.
  if (e.find('/') != std::string_view::npos)
    return addr && cidrContains(e, *addr);

  std::string_view ehost = e, eport;
  // A bracketed host may carry ":port" after "]"; anything else after it spoils the entry.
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
  // A trailing ":" with no digits counts as a port given, and parsePort's 0 then makes the entry
  // match nothing, so "example.com:" never exempts. A port in the entry must equal the target's
  // port, which ChooseProxy has already defaulted from the scheme.
  if (!eport.empty() || e.back() == ':') {
    int p = parsePort(eport);
    if (p == 0 || p != port) return false;
  }

  if (std::optional<Addr> ea = parseAddr(ehost))
    return addr && ea->bits == addr->bits && ea->b == addr->b;
  if (addr) return false;  // names never match an address

  // "*.example.com" and ".example.com" both match subdomains only, and a bare "example.com"
  // matches itself and its subdomains.
  bool subOnly = false;
  if (ehost.starts_with("*.")) ehost.remove_prefix(1);
  if (ehost.starts_with(".")) {
    subOnly = true;
    ehost.remove_prefix(1);
  }
  if (ehost.empty()) return false;
  if (!subOnly && host == ehost) return true;
  // The dot before the suffix keeps "badexample.com" out. For "a.b.example.com" against
  // "example.com", 15 > 11, the suffix agrees, and index 15-11-1=3 holds '.'.
  return host.size() > ehost.size() && host.ends_with(ehost) &&
         host[host.size() - ehost.size() - 1] == '.';
}

bool bypass(std::string_view noProxy, std::string_view rawHost, int port) {
  // The host is lowered once here and entries one by one, so matching ignores case. localhost and
  // loopback addresses are exempt before NO_PROXY is read.
  std::string host = lower(rawHost);
  if (host == "localhost") return true;
  std::optional<Addr> addr = parseAddr(host);
  if (addr && isLoopback(*addr)) return true;
  size_t start = 0;
  // Looping while start <= size visits an empty last entry after a trailing comma, and ends once
  // start passes the end. "*" counts only as a whole entry, so "*x" is read as a name.
  while (start <= noProxy.size()) {
    size_t comma = noProxy.find(',', start);
    if (comma == std::string_view::npos) comma = noProxy.size();
    std::string e = lower(trim(noProxy.substr(start, comma - start)));
    start = comma + 1;
    if (e.empty()) continue;
    if (e == "*") return true;
    if (entryMatches(e, host, addr, port)) return true;
  }
  return false;
}

// A URL with both a scheme and a host, read loosely: only the parts a proxy
// needs; path, query and fragment are ignored.
std::optional<Proxy> parseUrl(std::string_view s) {
  // Control bytes, space and DEL reject the value outright. Bytes from 0x80 up pass here but fail
  // hostChar in an unbracketed host.
  for (char c : s)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return std::nullopt;
  if (s.empty() || !isAlpha(s[0])) return std::nullopt;
  size_t colon = 0;
  // The scheme runs from a leading letter through letters, digits, "+", "-" and "."; it must end
  // at ":" and be followed by "//".
  while (colon < s.size() &&
         (isAlpha(s[colon]) || isDigit(s[colon]) || s[colon] == '+' ||
          s[colon] == '-' || s[colon] == '.'))
    colon++;
  if (colon == s.size() || s[colon] != ':') return std::nullopt;
  Proxy p;
  p.scheme = lower(s.substr(0, colon));
  std::string_view rest = s.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  // The authority ends at the first "/", "?" or "#"; whatever follows is ignored.
  std::string_view auth = rest.substr(0, rest.find_first_of("/?#"));

  // The last "@" splits off the user information, so an unescaped "@" in the password stays in it.
  // The first ":" splits user from password, and a missing password decodes as empty. Any bad
  // escape rejects the whole value.
  if (size_t at = auth.rfind('@'); at != std::string_view::npos) {
    std::string_view info = auth.substr(0, at);
    auth = auth.substr(at + 1);
    size_t c = info.find(':');
    std::optional<std::string> user = unescape(info.substr(0, c));
    std::optional<std::string> pass =
        unescape(c == std::string_view::npos ? "" : info.substr(c + 1));
    if (!user || !pass) return std::nullopt;
    p.hasUser = true;
    p.user = *user;
    p.password = *pass;
  }

  // A ":" with no port after it is taken as a typo, not as the default:
  // "http://http://p" read again must not become a proxy named "http".
  std::string_view host = auth, port;
  bool hasPort = false;
  if (!auth.empty() && auth[0] == '[') {
    size_t close = auth.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = auth.substr(1, close - 1);
    std::optional<Addr> a = parseAddr(host);
    if (!a || host.find(':') == std::string_view::npos) return std::nullopt;
    std::string_view after = auth.substr(close + 1);
    if (!after.empty() && after[0] != ':') return std::nullopt;
    hasPort = !after.empty();
    if (hasPort) port = after.substr(1);
  } else {
    size_t c = auth.find(':');
    hasPort = c != std::string_view::npos;
    if (hasPort) {
      host = auth.substr(0, c);
      port = auth.substr(c + 1);
    }
    for (char ch : host)
      if (!hostChar(ch)) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  p.host = lower(host);
  // No port takes the scheme's default, which is 0 for unknown schemes and is caught later by
  // ChooseProxy. A port that is given must be 1 to 65535.
  if (!hasPort) {
    p.port = defaultPort(p.scheme);
  } else {
    p.port = parsePort(port);
    if (p.port == 0) return std::nullopt;
  }
  return p;
}

}  // namespace

std::string Proxy::Url() const {
  // Brackets any host holding ":", which after parsing only an IPv6 literal can. The port is
  // always written; user information never is.
  std::string h = host.find(':') == std::string::npos ? host : "[" + host + "]";
  return scheme + "://" + h + ":" + std::to_string(port);
}

std::optional<Proxy> ParseProxy(std::string_view value) {
  if (std::optional<Proxy> p = parseUrl(value)) return p;
  return parseUrl("http://" + std::string(value));
}

ProxyEnv ProxyEnvFrom(const char* const* envp) {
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
  // A missing variable reads as "", the same as one set empty; which of several entries with one
  // name counts is LookupEnv's rule.
  for (const auto& v : vars)
    env.*v.field = LookupEnv(v.name, envp).value_or("");
  return env;
}

const ProxyEnv& ProxyEnvOnce() {
  // A function-local static is initialized once, even with concurrent first callers, so later
  // changes to the environment go unseen.
  static const ProxyEnv env = ProxyEnvFrom(nullptr);
  return env;
}

Error ChooseProxy(const ProxyEnv& env, const ProxyTarget& target,
                  std::optional<Proxy>& out) {
  out.reset();
  std::string_view name, value;
  // The upper-case name wins unless its value is empty; name is kept for the CGI error text.
  auto pick = [&](std::string_view n1, const std::string& v1,
                  std::string_view n2, const std::string& v2) {
    name = v1.empty() ? n2 : n1;
    value = v1.empty() ? v2 : v1;
  };
  if (target.scheme == "http")
    pick("HTTP_PROXY", env.HTTP_PROXY, "http_proxy", env.http_proxy);
  else if (target.scheme == "https")
    pick("HTTPS_PROXY", env.HTTPS_PROXY, "https_proxy", env.https_proxy);
  // Schemes other than http and https, or no value, go direct.
  if (value.empty()) return {};
  std::optional<Proxy> p = ParseProxy(value);
  // A value that does not parse is ignored, and the request goes direct without an error.
  if (!p) return {};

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

  // Checked last, so an unusable scheme is an error only when the proxy would otherwise have been
  // used.
  if (defaultPort(p->scheme) == 0)
    return Error::New("proxy: unsupported proxy scheme " + Quote(p->scheme));
  out = std::move(*p);
  return {};
}

}  // namespace ping
