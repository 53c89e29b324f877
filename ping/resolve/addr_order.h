// The order in which to try the addresses of a name: destination address
// selection as RFC 6724 describes in its section 6.
#pragma once

#include <optional>
#include <vector>

#include "ping/resolve/ip_addr.h"

namespace ping {

// Sorts dests, stably, by the rules of RFC 6724 section 6 that need no
// more than the addresses: unusable destinations last, matching scope,
// matching label, higher precedence, smaller scope, longest matching prefix
// (between IPv6 addresses only: among IPv4 addresses it would undo the
// round robin of DNS answers). srcs[i] is the source address the system
// would use for dests[i], none when it has no route there. Pure.
void sortDestinations(std::vector<IpAddr>& dests,
                      const std::vector<std::optional<IpAddr>>& srcs);

// The source address the system would use to reach dest, found by
// connecting a UDP socket (which sends nothing); none when it cannot.
std::optional<IpAddr> sourceAddress(const IpAddr& dest);

// Sorts addrs into the order to try them, with their source addresses.
void orderAddresses(std::vector<IpAddr>& addrs);

}  // namespace ping
