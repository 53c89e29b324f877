#include <condition_variable>
#include <deque>
#include <mutex>

#include "ping/command.h"

namespace ping {

struct ErrorChannel::State {
  explicit State(size_t capacity) : cap(capacity) {}
  std::mutex mu;
  std::condition_variable cv;
  const size_t cap;
  std::deque<Error> q;
  size_t waiting = 0;  // receivers blocked in Receive with nothing claimed
};

ErrorChannel::ErrorChannel(size_t capacity)
    : s_(std::make_unique<State>(capacity)) {}

ErrorChannel::~ErrorChannel() = default;

bool ErrorChannel::TryPut(Error err) {
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    // Every blocked receiver will take one queued error, so each of them
    // adds a place beyond the capacity.
    if (s_->q.size() >= s_->cap + s_->waiting) return false;
    s_->q.push_back(std::move(err));
  }
  s_->cv.notify_one();
  return true;
}

Error ErrorChannel::Receive() {
  std::unique_lock<std::mutex> lock(s_->mu);
  s_->waiting++;
  s_->cv.wait(lock, [this] { return !s_->q.empty(); });
  s_->waiting--;
  Error err = std::move(s_->q.front());
  s_->q.pop_front();
  return err;
}

std::optional<Error> ErrorChannel::TryReceive() {
  std::lock_guard<std::mutex> lock(s_->mu);
  if (s_->q.empty()) return std::nullopt;
  Error err = std::move(s_->q.front());
  s_->q.pop_front();
  return err;
}

}  // namespace ping
