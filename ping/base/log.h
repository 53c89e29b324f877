// A line log on a descriptor: the warning log of the process is one.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace ping {

// Each line goes out whole: the prefix, the text and a newline (unless the
// text already ends with one) in one write under the log's lock. No date,
// time or source position. Safe from any thread.
class Log {
 public:
  explicit Log(int fd = 2) : fd_(fd) {}

  // Sets the text put in front of every later line.
  void setPrefix(std::string_view prefix);

  // Sends later lines to fd (for tests: 2 until then).
  void setFd(int fd);

  // Writes one line. A failed write is dropped: the log has nowhere else
  // to report it.
  void print(std::string_view text);

 private:
  std::mutex mu_;
  std::string prefix_;
  int fd_;
};

}  // namespace ping
