/*
 * Converts between text, IpAddr and socket addresses. parseIp splits off a zone at the first '%',
 * and toSockaddr turns the zone into a scope id. fromSockaddr writes a non-zero scope id back as a
 * decimal zone, so a zone written as a name returns as a number.
 */
#include "ping/resolve/ip_addr.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

#include "ping/base/text.h"

namespace ping {

std::string IpAddr::str() const {
  char buf[INET6_ADDRSTRLEN];
  // Fails for a family other than AF_INET or AF_INET6, such as a default IpAddr, and then gives
  // "".
  if (::inet_ntop(family, bytes.data(), buf, sizeof buf) == nullptr) return "";
  std::string s(buf);
  if (!zone.empty()) s += "%" + zone;
  return s;
}

std::optional<IpAddr> parseIp(std::string_view s) {
  IpAddr a;
  // The text before the first '%', or all of s when there is none.
  std::string text(s.substr(0, s.find('%')));
  // The branch is picked by the presence of a colon. A '%' on this branch makes text shorter than
  // s, so an IPv4 address with a zone is refused.
  if (text.find(':') == std::string::npos) {
    // inet_pton, unlike inet_aton, takes nothing but four decimal parts.
    if (text.size() != s.size() ||
        ::inet_pton(AF_INET, text.c_str(), a.bytes.data()) != 1)
      return std::nullopt;
    a.family = AF_INET;
    return a;
  }
  if (::inet_pton(AF_INET6, text.c_str(), a.bytes.data()) != 1)
    return std::nullopt;
  a.family = AF_INET6;
  if (text.size() < s.size()) {
    a.zone = std::string(s.substr(text.size() + 1));
    // A trailing '%' with nothing after it, as in "fe80::1%", is refused.
    if (a.zone.empty()) return std::nullopt;
  }
  return a;
}

IpBytes asV6(const IpAddr& a) {
  if (a.family == AF_INET6) return a.bytes;
  IpBytes b = kV4Mapped;
  std::memcpy(b.data() + 12, a.bytes.data(), 4);
  return b;
}

IpAddr unmapV4(IpAddr a) {
  // Compares the first 12 bytes (96 / 8) with the mapped prefix.
  if (a.family != AF_INET6 ||
      std::memcmp(a.bytes.data(), kV4Mapped.data(), kV4MappedBits / 8) != 0)
    return a;
  IpAddr v4;
  v4.family = AF_INET;
  std::memcpy(v4.bytes.data(), a.bytes.data() + 12, 4);
  return v4;
}

bool isLoopback(const IpAddr& a) {
  return a.family == AF_INET ? a.bytes[0] == 127 : a.bytes == kLoopback6;
}

std::string hostPort(const IpAddr& a, uint16_t port) {
  std::string p = ":" + std::to_string(port);
  // Brackets keep the port's colon apart from the address's, as in "[fe80::1%eth0]:53".
  return a.family == AF_INET6 ? "[" + a.str() + "]" + p : a.str() + p;
}

bool toSockaddr(const IpAddr& a, uint16_t port, sockaddr_storage& out,
                socklen_t& len) {
  // Zeroing leaves fields such as the flow info and the scope id at 0 when nothing sets them.
  std::memset(&out, 0, sizeof out);
  if (a.family == AF_INET) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&out);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port);
    std::memcpy(&sin->sin_addr, a.bytes.data(), 4);
    len = sizeof *sin;
    return true;
  }
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out);
  sin6->sin6_family = AF_INET6;
  sin6->sin6_port = htons(port);
  std::memcpy(&sin6->sin6_addr, a.bytes.data(), 16);
  if (!a.zone.empty()) {
    uint64_t index = 0;
    if (parseUint(a.zone, UINT32_MAX, index))
      index = ::if_nametoindex(a.zone.c_str());
    if (index == 0) return false;
    sin6->sin6_scope_id = static_cast<uint32_t>(index);
  }
  len = sizeof *sin6;
  return true;
}

std::optional<IpAddr> fromSockaddr(const sockaddr* sa, uint16_t* port) {
  IpAddr a;
  a.family = sa->sa_family;
  if (sa->sa_family == AF_INET) {
    auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
    std::memcpy(a.bytes.data(), &sin->sin_addr, 4);
    if (port) *port = ntohs(sin->sin_port);
    return a;
  }
  // For any family other than AF_INET and AF_INET6 the result is none.
  if (sa->sa_family != AF_INET6) return std::nullopt;
  auto* sin6 = reinterpret_cast<const sockaddr_in6*>(sa);
  std::memcpy(a.bytes.data(), &sin6->sin6_addr, 16);
  // A scope id of 0 gives no zone.
  if (sin6->sin6_scope_id != 0) a.zone = std::to_string(sin6->sin6_scope_id);
  if (port) *port = ntohs(sin6->sin6_port);
  return a;
}

}  // namespace ping
