#include "ping/net/idle_reaper.h"

#include <sys/socket.h>

#include <optional>
#include <system_error>

namespace ping {

using std::chrono::steady_clock;

IdleReaper::~IdleReaper() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void IdleReaper::opened(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  conns_[fd] = Conn{steady_clock::now()};
}

void IdleReaper::closed(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  conns_.erase(fd);
}

void IdleReaper::transferStarts() {
  std::lock_guard<std::mutex> lock(mu_);
  busy_ = true;
}

void IdleReaper::transferEnds(const std::vector<int>& used, bool watch) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    busy_ = false;
    auto now = steady_clock::now();
    for (int fd : used) {
      auto it = conns_.find(fd);
      if (it != conns_.end() && !it->second.shut) it->second.idleSince = now;
    }
    if (watch && !conns_.empty() && !thread_.joinable()) {
      // Without a thread (no memory or tasks left for one) idle connections
      // stay open until their next use, which finds them dead or alive: a
      // report already made must not be undone by a crash.
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
      }
    }
  }
  cv_.notify_one();
}

// Shutting down rather than closing leaves the descriptor its owner's to
// close: a number closed here could be reused under the owner's feet.
void IdleReaper::run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    std::optional<steady_clock::time_point> next;
    if (!busy_) {
      auto now = steady_clock::now();
      for (auto& [fd, c] : conns_) {
        if (c.shut) continue;
        auto due = c.idleSince + limit_;
        if (due <= now) {
          ::shutdown(fd, SHUT_RDWR);
          c.shut = true;
        } else if (!next || due < *next) {
          next = due;
        }
      }
    }
    if (next)
      cv_.wait_until(lock, *next);
    else
      cv_.wait(lock);
  }
}

}  // namespace ping
