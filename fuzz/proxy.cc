// The proxy for a request: the proxy variable's value read as a URL, and
// NO_PROXY matched against the request's host and port.
//
// Input, one field a line: flags ("s": an https URL, "c": a CGI
// environment, "l": the lower-case variables), the proxy variable's value,
// NO_PROXY, the request's host, its port.
#include "ping/net/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>
#include <string>

#include "fuzz/fuzz.h"
#include "ping/base/text.h"

namespace {

bool has(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

std::string upper(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

// Whether the request goes through a proxy: 0 direct, 1 proxied, 2 refused.
int verdict(const ping::ProxyEnv& env, const ping::ProxyTarget& t) {
  std::optional<ping::Proxy> p;
  if (ping::chooseProxy(env, t, p)) return 2;
  return p ? 1 : 0;
}

void checkProxy(const ping::Proxy& p) {
  FUZZ_CHECK(p.scheme == "http" || p.scheme == "https" ||
             p.scheme == "socks5" || p.scheme == "socks5h");
  FUZZ_CHECK(p.port >= 1 && p.port <= 65535);
  FUZZ_CHECK(!p.host.empty() && p.host == ping::lower(p.host));
  FUZZ_CHECK(!has(p.host, "@"));  // the user part never spills into it
  // The form for messages reads back as the same proxy, without a user.
  std::string url = p.url();
  ping::Proxy again;
  FUZZ_CHECK(!ping::parseProxy(url, again));
  FUZZ_CHECK(again.scheme == p.scheme && again.host == p.host &&
             again.port == p.port && !again.hasUser);
  // Nothing but the scheme, the host and the port: no user or password can
  // reach a message. (A password may still be found in it by chance, as
  // "b:" in "http://ab:1080", so its absence is no property.)
  std::string_view rest = url;
  FUZZ_CHECK(rest.starts_with(p.scheme + "://"));
  rest.remove_prefix(p.scheme.size() + 3);
  std::string host = has(p.host, ":") ? "[" + p.host + "]" : p.host;
  FUZZ_CHECK(rest.starts_with(host));
  rest.remove_prefix(host.size());
  FUZZ_CHECK(rest == ":" + std::to_string(p.port));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> f = fuzz::fields(fuzz::text(data, size), 5);
  std::string_view flags = f[0], value = f[1], noProxy = f[2], host = f[3];
  bool https = has(flags, "s"), cgi = has(flags, "c"), low = has(flags, "l");
  uint64_t port = 0;
  if (ping::parseUint(f[4], 65535, port)) port = 0;

  ping::Proxy parsed;
  bool readable = !ping::parseProxy(value, parsed);
  if (readable && (parsed.scheme == "http" || parsed.scheme == "https" ||
                   parsed.scheme == "socks5" || parsed.scheme == "socks5h"))
    checkProxy(parsed);

  ping::ProxyEnv env;
  (https ? (low ? env.https_proxy : env.HTTPS_PROXY)
         : (low ? env.http_proxy : env.HTTP_PROXY)) = std::string(value);
  (low ? env.no_proxy : env.NO_PROXY) = std::string(noProxy);
  if (cgi) env.REQUEST_METHOD = "GET";
  ping::ProxyTarget t{https ? "https" : "http", host, static_cast<int>(port)};

  std::optional<ping::Proxy> out;
  ping::Error err = ping::chooseProxy(env, t, out);
  FUZZ_CHECK(!(err && out));
  if (value.empty() || !readable) FUZZ_CHECK(!err && !out);
  if (out) checkProxy(*out);
  if (err) {
    bool refused = !https && cgi &&
                   err.message() == std::string("proxy: ") +
                                        (low ? "http_proxy" : "HTTP_PROXY") +
                                        " is not used in a CGI environment";
    FUZZ_CHECK(refused ||
               err.message().starts_with("proxy: unsupported proxy scheme "));
    if (parsed.hasUser && parsed.password.size() >= 4 &&
        !has(parsed.scheme, parsed.password))
      FUZZ_CHECK(!has(err.message(), parsed.password));
  }

  int v = verdict(env, t);
  // localhost and loopback addresses never use a proxy.
  std::string h(host);
  unsigned char a[16];
  // (A NUL would cut the text short for inet_pton; no URL host holds one.)
  bool loopback = h.find('\0') == h.npos &&
                  (ping::lower(host) == "localhost" ||
                   (inet_pton(AF_INET, h.c_str(), a) == 1 && a[0] == 127) ||
                   (inet_pton(AF_INET6, h.c_str(), a) == 1 &&
                    std::count(a, a + 15, 0) == 15 && a[15] == 1));
  if (loopback) FUZZ_CHECK(v == 0);

  if (!readable) return 0;
  // Case counts nowhere in NO_PROXY matching.
  ping::ProxyEnv up = env;
  (low ? up.no_proxy : up.NO_PROXY) = upper(noProxy);
  std::string uhost = upper(host);
  FUZZ_CHECK(verdict(up, {t.scheme, uhost, t.port}) == v);

  // The order of the entries counts for nothing, and another entry never
  // sends a request that bypassed the proxy through it.
  std::vector<std::string_view> entries = ping::split(noProxy, ',');
  std::reverse(entries.begin(), entries.end());
  std::string reversed;
  for (size_t i = 0; i < entries.size(); i++)
    reversed += (i ? "," : "") + std::string(entries[i]);
  ping::ProxyEnv rev = env;
  (low ? rev.no_proxy : rev.NO_PROXY) = reversed;
  FUZZ_CHECK(verdict(rev, t) == v);

  // "*" turns the proxy off for every host; a domain matches itself.
  ping::ProxyEnv all = env;
  (low ? all.no_proxy : all.NO_PROXY) = std::string(noProxy) + ",*";
  FUZZ_CHECK(verdict(all, t) == 0);
  bool name = !host.empty() && host[0] != '.' &&
              host.find_first_not_of(
                  "abcdefghijklmnopqrstuvwxyz"
                  "0123456789.-") == host.npos;
  if (name) {
    ping::ProxyEnv self = env;
    (low ? self.no_proxy : self.NO_PROXY) =
        " " + std::string(host) + " ," + std::string(noProxy);
    FUZZ_CHECK(verdict(self, t) == 0);
  }
  return 0;
}
