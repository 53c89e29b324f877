// The proxy for a request, chosen from the environment by the tool's own
// rules; libcurl is only told the result and never reads the variables.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ping/error.h"

namespace ping {

// The variables the choice depends on, as found. An unset variable and one
// set to "" are both empty here: neither counts as given.
struct ProxyEnv {
  std::string HTTP_PROXY, http_proxy;
  std::string HTTPS_PROXY, https_proxy;
  std::string NO_PROXY, no_proxy;
  std::string REQUEST_METHOD;
};

// Takes the variables from envp (a null-terminated "NAME=value" array, like
// environ; null for the process's own); the first entry of a name wins.
ProxyEnv proxyEnvFrom(const char* const* envp);

// The host a request goes to.
struct ProxyTarget {
  std::string_view scheme;  // "http" or "https"
  std::string_view host;    // a name or an address; IPv6 without brackets
  int port = 0;             // 0 when the URL names none
};

// A proxy to send the request through.
struct Proxy {
  std::string scheme;  // "http", "https", "socks5" or "socks5h"
  std::string host;    // lower case; IPv6 without brackets
  int port = 0;        // always set: the scheme's default when not given
  bool hasUser = false;
  std::string user, password;  // percent-decoded

  // "scheme://host:port", the address in brackets for IPv6; never the user
  // information, so it is safe in messages.
  std::string url() const;
};

// Chooses the proxy for target: out is empty for a direct connection. Fails
// when the variable's proxy cannot be used: an http proxy for an "http" URL
// in a CGI environment (REQUEST_METHOD given), or a proxy URL whose scheme is
// none of the four above. A value that does not read as a URL is ignored.
// Pure: reads nothing but its arguments.
Error chooseProxy(const ProxyEnv& env, const ProxyTarget& target,
                  std::optional<Proxy>& out);

// Reads a proxy variable's value: as given when it reads as a URL with a
// scheme and a host, else again with "http://" in front; fails when neither
// reading works. The scheme is lower case and not checked.
Error parseProxy(std::string_view value, Proxy& out);

}  // namespace ping
