// IP addresses as the resolver and the dialer pass them around: parsed from
// text, written back, and turned into socket addresses.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ping {

struct IpAddr {
  int family = 0;                   // AF_INET or AF_INET6
  std::array<uint8_t, 16> bytes{};  // an IPv4 address in the first 4
  std::string zone;  // of a scoped IPv6 address, as written: "eth0", "2"

  // "10.0.0.1", "fd00::1", "fe80::1%eth0".
  std::string str() const;
  friend bool operator==(const IpAddr&, const IpAddr&) = default;
};

using IpBytes = std::array<uint8_t, 16>;

// ::1, the IPv6 loopback address.
inline constexpr IpBytes kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0,
                                       0, 0, 0, 0, 0, 0, 0, 1};
// ::ffff:0:0/96, the IPv4-mapped IPv6 addresses: an IPv4 address in the
// last 4 bytes.
inline constexpr IpBytes kV4Mapped = {0, 0, 0,    0,    0, 0, 0, 0,
                                      0, 0, 0xff, 0xff, 0, 0, 0, 0};
inline constexpr int kV4MappedBits = 96;

// a as an IPv6 address: an IPv4 one mapped, an IPv6 one as it is.
IpBytes asV6(const IpAddr& a);

// The IPv4 address that an IPv4-mapped IPv6 address a holds; a otherwise.
IpAddr unmapV4(IpAddr a);

// 127.0.0.0/8 or ::1.
bool isLoopback(const IpAddr& a);

// Reads a dotted-quad IPv4 address or an IPv6 address with an optional
// "%zone"; none for anything else. Pure.
std::optional<IpAddr> parseIp(std::string_view s);

// "10.0.0.53:53", "[fd00::53]:53".
std::string hostPort(const IpAddr& a, uint16_t port);

// The socket address of a and port; the zone becomes the scope id (an
// interface name is looked up, a number taken as it is). False for a zone
// that names no interface.
bool toSockaddr(const IpAddr& a, uint16_t port, sockaddr_storage& out,
                socklen_t& len);

// The address and port of an AF_INET or AF_INET6 socket address; none for
// another family.
std::optional<IpAddr> fromSockaddr(const sockaddr* sa, uint16_t* port);

}  // namespace ping
