/*
 * Records the descriptors open at start(), then sweep() marks each descriptor opened since as
 * close-on-exec, leaving the older ones inheritable.
 */
#include "ping/net/fd_sweep.h"

#include <fcntl.h>

#include "ping/base/sys.h"

namespace ping {

Error FdSweep::start() { return openFds(before_); }

Error FdSweep::sweep() const {
  std::set<int> now;
  if (Error err = openFds(now)) return err;
  for (int fd : now) {
    if (before_.count(fd)) continue;
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
      return Error::Sys("fcntl", errno);
  }
  return {};
}

}  // namespace ping
