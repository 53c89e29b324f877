// /etc/resolv.conf: which name servers to ask, and how.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ping/resolve/ip_addr.h"

namespace ping {

struct ResolvConf {
  std::vector<IpAddr> servers;      // 1 to 3, asked on port 53
  std::vector<std::string> search;  // domains, without a trailing dot
  int ndots = 1;        // a name with fewer dots tries the search list first
  int timeout = 5;      // seconds a server has to answer, every try
  int attempts = 2;     // rounds through the servers
  bool rotate = false;  // spread queries over the servers
  bool singleRequest = false;  // ask for IPv4, then IPv6, not both at once
  bool reopen = false;    // ... from a new socket for the second (always so)
  bool useVc = false;     // TCP for every query
  bool noReload = false;  // never look at the file again
  bool edns0 = false;     // announce a larger UDP answer size
};

// Reads the file's text the way the C library does. Lines begin with a
// keyword ("nameserver", "domain", "search", "options") and a blank; lines
// starting with "#" or ";", unknown keywords, and values that do not read
// are skipped. The first 3 name servers count; 127.0.0.1 when none does.
// "domain" and "search" replace each other, the last one wins; without
// either the search list is the domain of hostname (the part after its
// first dot). Option values are clamped: ndots to 15, timeout to 1..30,
// attempts to 1..5. Pure.
ResolvConf parseResolvConf(std::string_view text, std::string_view hostname);

// The names to ask DNS for, in order, for name as the user wrote it: a
// name ending in "." only as it is; one with at least ndots dots as it is,
// then with each search domain; any other with each search domain, then as
// it is.
std::vector<std::string> searchNames(std::string_view name,
                                     const ResolvConf& conf);

}  // namespace ping
