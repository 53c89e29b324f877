// /etc/hosts: the addresses the file gives each name.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ping/resolve/ip_addr.h"

namespace ping {

class HostsTable {
 public:
  // The addresses of name in the order of the file, from every line that
  // names it; empty when none does. Names compare without regard to case
  // or a trailing dot.
  std::vector<IpAddr> find(std::string_view name) const;

  // Adds addr to name (kept in lower case, without a trailing dot).
  void add(std::string_view name, const IpAddr& addr);

 private:
  std::map<std::string, std::vector<IpAddr>, std::less<>> byName_;
};

// Reads the file's text: on each line an address (IPv4, or IPv6 with an
// optional zone) and one or more names, separated by blanks; "#" starts a
// comment. A line whose address does not read, or that has no name, is
// skipped, as the C library skips it. Pure.
HostsTable parseHosts(std::string_view text);

}  // namespace ping
