// The error channel: a bounded queue of error values.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "ping/error.h"

namespace ping {

// A bounded queue of errors. The capacity may be zero: an error is then
// taken only by a receiver already waiting in Receive. Safe from any thread.
class ErrorChannel {
 public:
  explicit ErrorChannel(size_t capacity);

  // Offers err without waiting: true when it was queued or handed to a
  // waiting receiver, false when it was dropped.
  bool TryPut(Error err);

  // Waits for the next error.
  Error Receive();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t cap_;
  std::deque<Error> q_;
  size_t waiting_ = 0;  // receivers blocked in Receive with nothing claimed
};

}  // namespace ping
