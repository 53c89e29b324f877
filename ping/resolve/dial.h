// Connection set-up: TCP connections to the addresses of a name, in order,
// the other address family joining in parallel shortly after.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "ping/base/sys.h"
#include "ping/error.h"
#include "ping/resolve/ip_addr.h"

namespace ping {

// The time one attempt gets when left addresses (this one included) share
// remaining: an equal share, but at least 2 s, and never more than
// remaining. Pure.
std::chrono::nanoseconds attemptTime(std::chrono::nanoseconds remaining,
                                     size_t left);

// Connects to port at one of addrs, which are in the order to try them.
// The addresses of the first one's family are tried one after the other,
// each for its attemptTime(); those of the other family start 300 ms later
// (at once when the first family has failed) and run alongside. The first
// connection made wins; the others are closed. The socket is non-blocking,
// close-on-exec, with Nagle's algorithm off and keep-alive probes after
// 30 s idle, every 15 s, 9 of them.
//
// Fails with the first family's first error, "connect: connection
// refused"; "connect: connection timed out" when deadline came first.
Error dial(const std::vector<IpAddr>& addrs, uint16_t port,
           std::chrono::steady_clock::time_point deadline, Fd& out);

}  // namespace ping
