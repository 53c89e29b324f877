/*
 * Exercises ChooseProxy through environments built from "NAME=value" lists, rendering each outcome
 * as one string: empty for direct, the proxy's URL, or the error. The cases cover the choice of
 * variable, the reading of values, the CGI rule, loopback hosts and NO_PROXY matching. Further
 * checks cover the once-only reading of the real environment and the absence of credentials from
 * Proxy::Url.
 */
#include "ping/proxy.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace ping {
namespace {

// Adds the terminating nullptr, so the list ends like the process's environment array.
ProxyEnv envOf(std::initializer_list<const char*> entries) {
  std::vector<const char*> v(entries);
  v.push_back(nullptr);
  return ProxyEnvFrom(v.data());
}

// "" for a direct connection, the proxy's Url() with "user:password@" before
// the host when it has user information, or "error: " and the message.
std::string choose(const ProxyEnv& env, const char* scheme, const char* host,
                   int port) {
  // The target is built from scheme, host and port in that order; an error wins over any proxy
  // value.
  std::optional<Proxy> p;
  if (Error err = ChooseProxy(env, {scheme, host, port}, p))
    return "error: " + err.message();
  if (!p) return "";
  std::string url = p->Url();
  // Url never shows credentials, so the decoded user and password are inserted after "://" to let
  // cases check them.
  if (p->hasUser)
    url.insert(url.find("://") + 3, p->user + ":" + p->password + "@");
  return url;
}

TEST(ChooseProxy, FollowsTheRules) {
  const struct {
    std::initializer_list<const char*> env;
    // CGI: with a non-empty REQUEST_METHOD, an http target refuses HTTP_PROXY or http_proxy,
    // naming the variable. https targets are unaffected, and so are hosts exempt by NO_PROXY or
    // loopback, because the bypass runs first.
    const char *scheme, *host;
    // port 0 means the URL names none, so entries with a port compare against 80 or 443.
    // "example.com:80" exempts an http target with port 0 but not an https one; ":8080" and
    // "example.com:" match nothing.
    int port;
    const char* want;
  } cases[] = {
      // Which variable serves which scheme.
      {{}, "http", "example.com", 0, ""},
      {{"HTTP_PROXY=http://p:3128"}, "http", "example.com", 0, "http://p:3128"},
      {{"http_proxy=http://q:3128"}, "http", "example.com", 0, "http://q:3128"},
      {{"HTTP_PROXY=http://p:1", "http_proxy=http://q:2"},
       "http",
       "example.com",
       0,
       "http://p:1"},
      {{"http_proxy=http://q:2", "HTTP_PROXY=http://p:1"},
       "http",
       "example.com",
       0,
       "http://p:1"},
      {{"HTTP_PROXY=", "http_proxy=http://q:2"},
       "http",
       "example.com",
       0,
       "http://q:2"},
      {{"HTTPS_PROXY=http://s:1", "https_proxy=http://t:2"},
       "https",
       "example.com",
       0,
       "http://s:1"},
      {{"HTTPS_PROXY=", "https_proxy=http://t:2"},
       "https",
       "example.com",
       0,
       "http://t:2"},
      {{"HTTP_PROXY=http://p:1"}, "https", "example.com", 0, ""},
      {{"HTTPS_PROXY=http://s:1"}, "http", "example.com", 0, ""},
      {{"HTTP_PROXY=http://p:1"}, "ftp", "example.com", 0, ""},
      // The first entry of a name in the environment wins, even when empty.
      {{"HTTP_PROXY=", "HTTP_PROXY=http://p:1"}, "http", "example.com", 0, ""},

      // Reading the value.
      {{"HTTP_PROXY=p:3128"}, "http", "h", 0, "http://p:3128"},
      {{"HTTP_PROXY=localhost:3128"}, "http", "h", 0, "http://localhost:3128"},
      {{"HTTP_PROXY=10.0.0.1:3128"}, "http", "h", 0, "http://10.0.0.1:3128"},
      {{"HTTP_PROXY=proxy.corp"}, "http", "h", 0, "http://proxy.corp:80"},
      {{"HTTP_PROXY=[::1]:8080"}, "http", "h", 0, "http://[::1]:8080"},
      {{"HTTP_PROXY=HTTP://Proxy.Corp:8080/path?q#f"},
       "http",
       "h",
       0,
       "http://proxy.corp:8080"},
      {{"HTTP_PROXY=https://p"}, "http", "h", 0, "https://p:443"},
      {{"HTTP_PROXY=socks5://p"}, "http", "h", 0, "socks5://p:1080"},
      {{"HTTPS_PROXY=socks5h://p:9050"}, "https", "h", 0, "socks5h://p:9050"},
      {{"HTTP_PROXY=http://u:p%40ss@p:1"}, "http", "h", 0, "http://u:p@ss@p:1"},
      {{"HTTP_PROXY=u:pw@p:1"}, "http", "h", 0, "http://u:pw@p:1"},
      {{"HTTP_PROXY=http://u@p:1"}, "http", "h", 0, "http://u:@p:1"},
      // Unreadable either way: ignored, the request goes direct.
      {{"HTTP_PROXY=http://p:99999"}, "http", "h", 0, ""},
      {{"HTTP_PROXY=http://p:x"}, "http", "h", 0, ""},
      {{"HTTP_PROXY=http://"}, "http", "h", 0, ""},
      {{"HTTP_PROXY=http://[::1"}, "http", "h", 0, ""},
      {{"HTTP_PROXY=http://p q:1"}, "http", "h", 0, ""},
      {{"HTTP_PROXY=http://u:%zz@p:1"}, "http", "h", 0, ""},
      {{"HTTP_PROXY=:3128"}, "http", "h", 0, ""},
      {{"HTTP_PROXY=http://p:"}, "http", "h", 0, ""},
      // Readable but not a proxy kind: the report cannot go as asked.
      {{"HTTP_PROXY=ftp://p:21"},
       "http",
       "h",
       0,
       "error: proxy: unsupported proxy scheme \"ftp\""},
      {{"HTTPS_PROXY=socks4://p"},
       "https",
       "h",
       0,
       "error: proxy: unsupported proxy scheme \"socks4\""},

      // CGI: only a proxy for "http" URLs is refused.
      {{"REQUEST_METHOD=GET", "HTTP_PROXY=http://p:1"},
       "http",
       "h",
       0,
       "error: proxy: HTTP_PROXY is not used in a CGI environment"},
      {{"REQUEST_METHOD=GET", "http_proxy=http://p:1"},
       "http",
       "h",
       0,
       "error: proxy: http_proxy is not used in a CGI environment"},
      {{"REQUEST_METHOD=GET", "HTTPS_PROXY=http://s:1"},
       "https",
       "h",
       0,
       "http://s:1"},
      {{"REQUEST_METHOD=GET"}, "http", "h", 0, ""},
      {{"REQUEST_METHOD=", "HTTP_PROXY=http://p:1"},
       "http",
       "h",
       0,
       "http://p:1"},
      {{"REQUEST_METHOD=GET", "HTTP_PROXY=http://p:1", "NO_PROXY=h"},
       "http",
       "h",
       0,
       ""},
      {{"REQUEST_METHOD=GET", "HTTP_PROXY=http://p:1"},
       "http",
       "127.0.0.1",
       0,
       ""},

      // Never proxied.
      {{"HTTP_PROXY=http://p:1"}, "http", "localhost", 0, ""},
      {{"HTTP_PROXY=http://p:1"}, "http", "LocalHost", 8080, ""},
      {{"HTTP_PROXY=http://p:1"}, "http", "127.0.0.1", 0, ""},
      {{"HTTP_PROXY=http://p:1"}, "http", "127.3.2.1", 0, ""},
      {{"HTTP_PROXY=http://p:1"}, "http", "::1", 0, ""},
      {{"HTTP_PROXY=http://p:1"}, "http", "::ffff:127.0.0.1", 0, ""},
      {{"HTTP_PROXY=http://p:1"}, "http", "128.0.0.1", 0, "http://p:1"},
      {{"HTTP_PROXY=http://p:1"}, "http", "localhost.example", 0, "http://p:1"},

      // NO_PROXY: which variable.
      {{"HTTP_PROXY=http://p:1", "no_proxy=h"}, "http", "h", 0, ""},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=x", "no_proxy=h"},
       "http",
       "h",
       0,
       "http://p:1"},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=", "no_proxy=h"},
       "http",
       "h",
       0,
       ""},
      // "*" alone, anywhere in the list.
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=*"}, "http", "a.b", 0, ""},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=x.y, * "},
       "http",
       "10.0.0.1",
       0,
       ""},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=*x"}, "http", "ax", 0, "http://p:1"},
      // Domains.
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=example.com"},
       "http",
       "example.com",
       0,
       ""},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=example.com"},
       "http",
       "a.b.example.com",
       0,
       ""},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=example.com"},
       "http",
       "badexample.com",
       0,
       "http://p:1"},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=example.com"},
       "http",
       "example.com.evil",
       0,
       "http://p:1"},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=.example.com"},
       "http",
       "example.com",
       0,
       "http://p:1"},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=.example.com"},
       "http",
       "www.example.com",
       0,
       ""},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=*.example.com"},
       "http",
       "example.com",
       0,
       "http://p:1"},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=*.example.com"},
       "http",
       "www.example.com",
       0,
       ""},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=  EXAMPLE.Com\t,other"},
       "http",
       "www.Example.COM",
       0,
       ""},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=,,a.b,,"}, "http", "a.b", 0, ""},
      // Ports: the URL's, or the scheme's default.
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=example.com:8080"},
       "http",
       "example.com",
       8080,
       ""},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=example.com:8080"},
       "http",
       "example.com",
       0,
       "http://p:1"},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=example.com:80"},
       "http",
       "example.com",
       0,
       ""},
      {{"HTTPS_PROXY=http://p:1", "NO_PROXY=example.com:443"},
       "https",
       "x.example.com",
       0,
       ""},
      {{"HTTPS_PROXY=http://p:1", "NO_PROXY=example.com:80"},
       "https",
       "example.com",
       0,
       "http://p:1"},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=.example.com:81"},
       "http",
       "a.example.com",
       81,
       ""},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=:8080"},
       "http",
       "example.com",
       8080,
       "http://p:1"},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=example.com:"},
       "http",
       "example.com",
       0,
       "http://p:1"},
      // IP addresses and CIDR ranges match address hosts only.
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=10.0.0.1"},
       "http",
       "10.0.0.1",
       0,
       ""},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=10.0.0.1"},
       "http",
       "10.0.0.2",
       0,
       "http://p:1"},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=10.0.0.1:8080"},
       "http",
       "10.0.0.1",
       8080,
       ""},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=10.0.0.1:8080"},
       "http",
       "10.0.0.1",
       0,
       "http://p:1"},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=10.0.0.0/8"},
       "http",
       "10.9.8.7",
       0,
       ""},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=10.0.0.0/8"},
       "http",
       "11.0.0.1",
       0,
       "http://p:1"},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=192.168.1.77/24"},
       "http",
       "192.168.1.5",
       0,
       ""},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=192.168.1.0/23"},
       "http",
       "192.168.0.9",
       0,
       ""},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=192.168.1.0/23"},
       "http",
       "192.168.2.9",
       0,
       "http://p:1"},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=0.0.0.0/0"},
       "http",
       "8.8.8.8",
       0,
       ""},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=10.0.0.0/33"},
       "http",
       "10.0.0.1",
       0,
       "http://p:1"},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=10.0.0.0/8"},
       "http",
       "ten.example",
       0,
       "http://p:1"},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=10.0.0.0/8"},
       "http",
       "::ffff:10.1.1.1",
       0,
       ""},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=2001:db8::1"},
       "http",
       "2001:DB8:0::1",
       0,
       ""},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=[2001:db8::1]:8080"},
       "http",
       "2001:db8::1",
       8080,
       ""},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=[2001:db8::1]:8080"},
       "http",
       "2001:db8::1",
       0,
       "http://p:1"},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=[2001:db8::1]"},
       "http",
       "2001:db8::1",
       0,
       ""},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=2001:db8::/32"},
       "http",
       "2001:db8:ffff::2",
       0,
       ""},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=2001:db8::/32"},
       "http",
       "2001:db9::2",
       0,
       "http://p:1"},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=2001:db8::/32"},
       "http",
       "10.0.0.1",
       0,
       "http://p:1"},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=fe80::/10"},
       "http",
       "fe80::1",
       0,
       ""},
      {{"HTTP_PROXY=http://p:1", "NO_PROXY=0.0.1"},
       "http",
       "10.0.0.1",
       0,
       "http://p:1"},
  };
  for (const auto& c : cases) {
    std::string trace;
    // The environment entries and the target make up the trace, so a failing case shows its
    // inputs.
    for (const char* e : c.env) trace += std::string(e) + " ";
    trace +=
        std::string(c.scheme) + "://" + c.host + ":" + std::to_string(c.port);
    SCOPED_TRACE(trace);
    EXPECT_EQ(choose(envOf(c.env), c.scheme, c.host, c.port), c.want);
  }
}

TEST(ChooseProxy, ReadsTheRealEnvironmentOnce) {
  ASSERT_EQ(setenv("HTTP_PROXY", "http://first:1", 1), 0);
  const std::string first = ProxyEnvOnce().HTTP_PROXY;
  ASSERT_EQ(setenv("HTTP_PROXY", "http://second:2", 1), 0);
  // The second setenv goes unseen, because the variables were read once and kept.
  EXPECT_EQ(ProxyEnvOnce().HTTP_PROXY, first);
  EXPECT_NE(ProxyEnvOnce().HTTP_PROXY, "http://second:2");
  unsetenv("HTTP_PROXY");
}

TEST(ProxyUrl, NeverShowsUserInformation) {
  std::optional<Proxy> p = ParseProxy("http://user:secret@p:3128");
  ASSERT_TRUE(p);
  // Url shows only scheme, host and port, while the decoded password stays in its field.
  EXPECT_EQ(p->Url(), "http://p:3128");
  EXPECT_EQ(p->password, "secret");
}

}  // namespace
}  // namespace ping
