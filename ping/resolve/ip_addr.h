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
