// Questions put to the name servers of resolv.conf: UDP, TCP when an answer
// was truncated (or always, with "use-vc"), one server after the other.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "ping/resolve/ip_addr.h"
#include "ping/resolve/resolv_conf.h"

namespace ping {

// How a question failed.
enum class Failed {
  kNo,        // a server answered it
  kServFail,  // the last server to fail answered SERVFAIL
  kAnswer,    // ... answered with another failure, or with a message
              // that does not read
  kNoAnswer,  // ... did not answer: no reply in time, no connection,
              // no route
};

// One question: a query for the addresses of one name and type, and what
// came of it.
struct Question {
  std::string query;  // a message of buildQuery

  Failed failed = Failed::kNo;
  std::vector<IpAddr> addrs;  // of the answer (none for NXDOMAIN, NODATA)
  // When failed: the server of the last failure ("10.0.0.53:53") and what
  // happened there: "timeout", "connection refused", "network is
  // unreachable", "server misbehaving", "query refused".
  std::string server, reason;
};

// Asks the servers of conf all of qs at once. Each question has sockets of
// its own, a new one for every try: it goes through the servers in order
// from number first (modulo their number), conf.attempts rounds, and waits
// conf.timeout for a server to answer. A server that refuses the
// connection or cannot be reached costs no wait; one that answers with a
// failure code (SERVFAIL, REFUSED, ...) is not asked that question again.
// A late answer from a server already passed over is still taken. Answers
// whose id or question differ from the query's are ignored. Returns when
// every question has its answer or has run out of servers, or at deadline
// (the question then failed with "timeout" at the server it waited for).
// Descriptors are close-on-exec and closed before it returns.
void ask(std::span<Question> qs, const ResolvConf& conf, size_t first,
         std::chrono::steady_clock::time_point deadline);

}  // namespace ping
