#include "ping/base/log.h"

#include "ping/base/sys.h"

namespace ping {

void Log::setPrefix(std::string_view prefix) {
  std::lock_guard<std::mutex> lock(mu_);
  prefix_ = prefix;
}

void Log::setFd(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  fd_ = fd;
}

void Log::print(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string line;
  line.reserve(prefix_.size() + text.size() + 1);
  line += prefix_;
  line += text;
  if (line.empty() || line.back() != '\n') line += '\n';
  // One write carries the whole line; writeAll only finishes a partial one
  // (a full pipe, a signal) so the line never ends half way.
  (void)writeAll(fd_, line, "write");
}

}  // namespace ping
