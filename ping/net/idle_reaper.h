// Closing pooled connections that were left idle too long, on time, even
// while no report runs: a job that runs for hours must not hold a
// connection to the service open all that while.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ping {

// Shuts down (does not close) each connection once it has been idle for
// the limit; its owner then finds it dead at its next use, and closes it.
// A connection is never touched while a transfer runs. The owner tells of
// every connection it opens and closes, and brackets each transfer. Safe
// from any thread.
class IdleReaper {
 public:
  explicit IdleReaper(std::chrono::nanoseconds limit) : limit_(limit) {}
  ~IdleReaper();  // stops the thread; shuts nothing more down

  void opened(int fd);  // a new connection, in use now
  void closed(int fd);  // its owner closed it: the number may come back

  // Between these two, nothing is shut down. used: the connections the
  // transfer used, idle from its end. watch: a later transfer may be far
  // off, so idle connections need watching; the thread is started then, at
  // the first idle connection, and not before: a process that makes one
  // report and ends has no use for it.
  void transferStarts();
  void transferEnds(const std::vector<int>& used, bool watch);

 private:
  struct Conn {
    std::chrono::steady_clock::time_point idleSince;
    bool shut = false;
  };
  void run();

  const std::chrono::nanoseconds limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, Conn> conns_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;  // started with the first idle connection watched
};

}  // namespace ping
