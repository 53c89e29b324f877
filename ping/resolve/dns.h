// DNS lookups as /etc/resolv.conf sets them up: the names of the search
// list in turn, IPv4 and IPv6 addresses asked for each.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "ping/error.h"
#include "ping/resolve/ip_addr.h"
#include "ping/resolve/resolv_conf.h"

namespace ping {

// Asks the name servers of conf for the IPv4 and IPv6 addresses of name (in
// parallel unless conf.singleRequest; every question from a socket of its
// own, so "single-request-reopen" holds as well), trying searchNames(name,
// conf) in turn, the first that has an address giving out (IPv4 ones
// first). A name that does not exist or has no address leads on to the
// next; so does a server failure (SERVFAIL), which is kept; any other
// failure ends the lookup. The servers are asked as ask() does, starting
// with number first: the caller's way to rotate them. Blocks until
// deadline at most.
//
// Fails with noSuchHost(name), or "lookup <name> on <server>: <reason>"
// with the reason and server of ask() (wrapping kNoAnswer when no server
// answered).
Error lookupDns(std::string_view name, const ResolvConf& conf, size_t first,
                std::chrono::steady_clock::time_point deadline,
                std::vector<IpAddr>& out);

}  // namespace ping
