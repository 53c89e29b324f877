// The route of a hop: the proxy chosen by the tool's rules, an address for
// every name libcurl would otherwise resolve, and the bridge through which
// libcurl gets a connection the tool resolved and dialled itself.
#include <arpa/inet.h>
#include <netinet/in.h>

#include "ping/net/transport_impl.h"
#include "ping/resolve/dial.h"
#include "ping/resolve/ip_addr.h"

namespace ping {
namespace {

// True for a host libcurl takes as an address: IPv6, and the IPv4 forms
// inet_aton reads ("127.1" too).
bool isAddress(const std::string& host) {
  in_addr a;
  return host.find(':') != std::string::npos ||
         ::inet_aton(host.c_str(), &a) != 0;
}

// The dotted quad libcurl makes of an IPv4 host such as "127.1"; host
// itself for anything else.
std::string dottedQuad(const std::string& host) {
  in_addr a;
  char buf[INET_ADDRSTRLEN];
  if (host.find(':') != std::string::npos ||
      ::inet_aton(host.c_str(), &a) == 0 ||
      ::inet_ntop(AF_INET, &a, buf, sizeof buf) == nullptr)
    return host;
  return buf;
}

TimePoint setUpUntil(const std::optional<TimePoint>& deadline) {
  TimePoint until = std::chrono::steady_clock::now() + kSetUpLimit;
  return deadline ? std::min(until, *deadline) : until;
}

}  // namespace

// Chooses the proxy and tells libcurl an address (entries) for every name
// it would resolve, so that it never does: the URL's host, or the proxy's,
// and with a socks5 proxy, which resolves on this side, the URL's host as
// well. A placeholder will do where the tool dials, since it resolves when
// libcurl asks for the socket; a socks5 proxy is sent the target's real
// address. A failed lookup of that address is left in hop.dialErr.
Error Transport::Impl::chooseRoute(const Url& url,
                                   std::vector<std::string>& entries) {
  std::string host = url.hostname();
  if (Error err =
          chooseProxy(env.proxy, {url.scheme, host, url.port}, hop.proxy))
    return err;
  const std::optional<Proxy>& proxy = hop.proxy;
  // 0 for a port libcurl refuses in the URL itself.
  int port = url.port > 0            ? url.port
             : url.port < 0          ? 0
             : url.scheme == "https" ? 443
                                     : 80;
  hop.dialHost = proxy ? proxy->host : host;
  auto add = [&](const std::string& name, int p, std::string addr) {
    // libcurl reads an address itself, but only after asking the resolver
    // guard; an entry cannot name an IPv6 address, so the guard lets the
    // hop's resolver calls through instead.
    if (name.find(':') != std::string::npos) {
      hop.literalV6 = true;
      return;
    }
    std::string key = name;
    if (isAddress(name)) key = addr = dottedQuad(name);
    entries.push_back(key + ":" + std::to_string(p) + ":" + addr);
  };
  if (!proxy) {
    add(host, port, "127.0.0.1");
    return {};
  }
  add(proxy->host, proxy->port, "127.0.0.1");
  if (proxy->scheme != "socks5") return {};
  std::vector<IpAddr> addrs;
  if (!isAddress(host)) {
    if (Error err = resolver.lookup(host, setUpUntil(hop.deadline), addrs)) {
      hop.dialKind = FaultKind::kResolve;
      hop.dialErr = err;
      return {};
    }
  }
  std::string first;
  if (!addrs.empty())
    first = addrs[0].family == AF_INET6 ? "[" + addrs[0].str() + "]"
                                        : addrs[0].str();
  add(host, port, first);
  return {};
}

// Resolves the hop's dial host (an address libcurl already read is taken
// as it is) and connects to it, all within the set-up limit.
Error Transport::Impl::dialHop(const sockaddr* given, Fd& out) {
  uint16_t port = 0;
  std::optional<IpAddr> addr = fromSockaddr(given, &port);
  TimePoint until = setUpUntil(hop.deadline);
  std::vector<IpAddr> addrs;
  if (isAddress(hop.dialHost)) {
    if (!addr) return Error::Sys("connect", EAFNOSUPPORT);
    addrs.push_back(*addr);
  } else if (Error err = resolver.lookup(hop.dialHost, until, addrs)) {
    hop.dialKind = hop.proxy ? FaultKind::kResolveProxy : FaultKind::kResolve;
    return err;
  }
  hop.dialKind = FaultKind::kConnect;
  return dial(addrs, port, until, out);
}

curl_socket_t Transport::Impl::onOpenSocket(void* arg, curlsocktype purpose,
                                            curl_sockaddr* a) {
  auto* t = static_cast<Impl*>(arg);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  Fd fd;
  if (Error err = t->dialHop(&a->addr, fd)) {
    t->hop.dialErr = err;
    return CURL_SOCKET_BAD;
  }
  int s = fd.release();
  t->reaper.opened(s);
  t->hop.dialled.push_back(s);
  sockaddr_storage local{}, remote{};
  socklen_t llen = sizeof local, rlen = sizeof remote;
  uint16_t lport = 0, rport = 0;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &llen) == 0 &&
      ::getpeername(s, reinterpret_cast<sockaddr*>(&remote), &rlen) == 0 &&
      fromSockaddr(reinterpret_cast<sockaddr*>(&local), &lport) &&
      fromSockaddr(reinterpret_cast<sockaddr*>(&remote), &rport))
    t->ports[s] = {lport, rport};
  return s;
}

int Transport::Impl::onCloseSocket(void* arg, curl_socket_t fd) {
  auto* t = static_cast<Impl*>(arg);
  t->reaper.closed(fd);
  t->ports.erase(fd);
  if (t->hop.peekFd == fd) t->hop.peekFd = -1;
  return ::close(fd);
}

// Should a name ever lack its entry, libcurl's resolver is refused rather
// than let the C library resolve it; an IPv6 address it reads itself.
int Transport::Impl::onResolverStart(void*, void*, void* arg) {
  return static_cast<Impl*>(arg)->hop.literalV6 ? 0 : 1;
}

// After a transfer: its connections are idle from now on.
void Transport::Impl::markUsed() {
  hop.dialled.push_back(hop.lastSocket);
  reaper.transferEnds(hop.dialled);
}

}  // namespace ping
