// DNS lookups through c-ares, configured from a ResolvConf alone: c-ares
// reads no file and no environment variable of its own.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "ping/resolve/ip_addr.h"
#include "ping/resolve/resolv_conf.h"
#include "ping/error.h"

namespace ping {

// Wrapped by every lookup error that means the name has no address.
extern const ErrorKind kNoSuchHost;

// Asks the name servers of conf for the IPv4 and IPv6 addresses of name (in
// parallel unless conf.singleRequest), trying searchNames(name, conf) in
// turn, the first that has an address giving out (IPv4 ones first). A name
// that does not exist or has no address leads on to the next; so does a
// server failure, which is kept; any other failure ends the lookup. The
// servers are asked in their order starting with number first (modulo
// their number): the caller's way to rotate them. A server that fails
// (SERVFAIL, REFUSED, NOTIMP) hands the question to the next. Blocks until
// deadline at most.
//
// Fails with "lookup <name>: no such host" (wrapping kNoSuchHost), or
// "lookup <name> on <server>: <reason>", the server being the one last
// asked: "server misbehaving", "query refused", "connection refused",
// "timeout" (no answer in time, or deadline came first).
Error lookupDns(std::string_view name, const ResolvConf& conf, size_t first,
                std::chrono::steady_clock::time_point deadline,
                std::vector<IpAddr>& out);

}  // namespace ping
