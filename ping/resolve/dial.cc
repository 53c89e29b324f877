/*
 * Opens a TCP connection by racing two queues of addresses, one for the first address's family and
 * one for the rest, from a single poll loop. The second queue starts 300 ms later, or at once when
 * the first has run out. On each turn every started Racer opens attempts until one is pending;
 * then poll waits on the pending sockets until the next attempt end, start time or deadline. A
 * Racer holds at most one socket; a writable socket with no SO_ERROR wins and moves to out, and
 * every other socket closes with its Racer.
 */
#include "ping/resolve/dial.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <algorithm>
#include <optional>

namespace ping {
namespace {

using std::chrono::nanoseconds;
using std::chrono::steady_clock;

constexpr auto kMinAttempt = std::chrono::seconds(2);
// How long the second family waits before its first attempt, unless the first family runs out
// sooner.
constexpr auto kFallbackDelay = std::chrono::milliseconds(300);

void setTcpOptions(int fd) {
  // Failures leave the system's defaults, which still work.
  int on = 1, idle = 30, interval = 15, probes = 9;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

// The addresses of one family, tried one after the other.
struct Racer {
  std::vector<IpAddr> addrs;
  // Advanced before each attempt, so an attempt may be pending while next already equals
  // addrs.size().
  size_t next = 0;
  steady_clock::time_point startAt;
  Fd fd;  // the attempt under way
  steady_clock::time_point attemptEnd;
  // The family's first error, kept for dial's failure; 0 while none has occurred.
  int firstErr = 0;

  // Nothing pending and nothing left to start.
  bool done() const { return !fd && next == addrs.size(); }

  void fail(int err) {
    fd.reset();
    if (firstErr == 0) firstErr = err;
  }

  // Starts attempts until one is under way or none is left; true when one
  // connected at once.
  bool start(uint16_t port, steady_clock::time_point now,
             steady_clock::time_point deadline) {
    while (!fd && next < addrs.size()) {
      const IpAddr& a = addrs[next];
      // Counts this address too, so the last one gets all the time that remains.
      size_t left = addrs.size() - next;
      next++;
      sockaddr_storage sa;
      socklen_t len;
      if (!toSockaddr(a, port, sa, len)) {
        fail(ENXIO);
        continue;
      }
      fd.reset(::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                        IPPROTO_TCP));
      if (!fd) {
        fail(errno);
        continue;
      }
      setTcpOptions(fd.get());
      // Not retried on EINTR: the connection goes on, and poll tells.
      if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), len) == 0)
        return true;
      // EINTR is treated like EINPROGRESS: the connection is still being made.
      if (errno != EINPROGRESS && errno != EINTR) {
        fail(errno);
        continue;
      }
      // Set only for a pending attempt: with 9 s to the deadline and 3 addresses left, this one
      // gets 3 s.
      attemptEnd = now + attemptTime(deadline - now, left);
    }
    return false;
  }
};

}  // namespace

nanoseconds attemptTime(nanoseconds remaining, size_t left) {
  // max(left, 1) keeps a zero count from dividing by zero; 30 s over 20 addresses gives 1.5 s,
  // raised below to 2 s.
  nanoseconds share =
      remaining / static_cast<int64_t>(std::max<size_t>(left, 1));
  if (share < kMinAttempt)
    share = std::min<nanoseconds>(kMinAttempt, remaining);
  return share;
}

Error dial(const std::vector<IpAddr>& addrs, uint16_t port,
           steady_clock::time_point deadline, Fd& out) {
  steady_clock::time_point now = steady_clock::now();
  Racer racers[2];
  // Any address not of addrs[0]'s family joins racers[1]; addrs[0] is read only inside the loop,
  // so never when addrs is empty.
  for (const IpAddr& a : addrs)
    racers[a.family == addrs[0].family ? 0 : 1].addrs.push_back(a);
  racers[0].startAt = now;
  racers[1].startAt = now + kFallbackDelay;
  if (addrs.empty()) return Error::Sys("connect", EHOSTUNREACH);

  for (;;) {
    now = steady_clock::now();
    if (now >= deadline) return Error::Sys("connect", ETIMEDOUT);
    // The other family need not wait once the first has given up.
    if (racers[0].done() && racers[1].startAt > now) racers[1].startAt = now;
    for (Racer& r : racers) {
      if (r.startAt > now) continue;
      // True only for a connect that succeeded at once.
      if (r.start(port, now, deadline)) {
        out = std::move(r.fd);
        return {};
      }
    }
    if (racers[0].done() && racers[1].done()) {
      // The first family's first error takes precedence over the second's.
      int err = racers[0].firstErr ? racers[0].firstErr : racers[1].firstErr;
      return Error::Sys("connect", err ? err : EHOSTUNREACH);
    }

    steady_clock::time_point wake = deadline;
    std::vector<pollfd> fds;
    std::vector<Racer*> owners;
    for (Racer& r : racers) {
      if (r.fd) {
        fds.push_back({r.fd.get(), POLLOUT, 0});
        owners.push_back(&r);
        // wake is the earliest of the deadline, the pending attempts' ends and the start times
        // still to come.
        wake = std::min(wake, r.attemptEnd);
      } else if (!r.done()) {
        wake = std::min(wake, r.startAt);
      }
    }
    // Rounded up so poll does not return just before wake and spin on a zero timeout; a past wake
    // becomes 0.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    int n = ::poll(fds.data(), fds.size(),
                   static_cast<int>(std::max<int64_t>(ms.count(), 0)));
    // On EINTR nothing counts as ready, and only the timeouts below are checked.
    if (n < 0 && errno != EINTR) return Error::Sys("poll", errno);
    now = steady_clock::now();
    for (size_t i = 0; i < fds.size(); i++) {
      Racer& r = *owners[i];
      // Readiness may be POLLOUT, POLLERR or POLLHUP; SO_ERROR decides whether the connection was
      // made.
      if (n > 0 && fds[i].revents != 0) {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(r.fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
          err = errno;
        if (err == 0) {
          out = std::move(r.fd);
          return {};
        }
        r.fail(err);
      } else if (now >= r.attemptEnd) {
        // The Racer moves on to its next address on the following turn.
        r.fail(ETIMEDOUT);
      }
    }
  }
}

}  // namespace ping
