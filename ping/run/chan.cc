#include "ping/command.h"

namespace ping {

ErrorChannel::ErrorChannel(size_t capacity) : cap_(capacity) {}

bool ErrorChannel::TryPut(Error err) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Every blocked receiver will take one queued error, so each of them
    // adds a place beyond the capacity.
    if (q_.size() >= cap_ + waiting_) return false;
    q_.push_back(std::move(err));
  }
  cv_.notify_one();
  return true;
}

Error ErrorChannel::Receive() {
  std::unique_lock<std::mutex> lock(mu_);
  waiting_++;
  cv_.wait(lock, [this] { return !q_.empty(); });
  waiting_--;
  Error err = std::move(q_.front());
  q_.pop_front();
  return err;
}

}  // namespace ping
