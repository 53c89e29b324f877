#include "ping/base/log.h"

#include <mutex>
#include <string>

#include "ping/base/sys.h"

namespace ping::log {
namespace {

// The one warning log of the process.
struct Log {
  std::mutex mu;
  std::string prefix;
  int fd = 2;
};

Log& theLog() {
  static Log* log = new Log;  // never destroyed: threads may log at exit
  return *log;
}

}  // namespace

void setPrefix(std::string_view p) {
  Log& log = theLog();
  std::lock_guard<std::mutex> lock(log.mu);
  log.prefix = p;
}

void setFd(int fd) {
  Log& log = theLog();
  std::lock_guard<std::mutex> lock(log.mu);
  log.fd = fd;
}

void print(std::string_view text) {
  Log& log = theLog();
  std::lock_guard<std::mutex> lock(log.mu);
  std::string line;
  line.reserve(log.prefix.size() + text.size() + 1);
  line += log.prefix;
  line += text;
  if (line.empty() || line.back() != '\n') line += '\n';
  // One write carries the whole line; writeAll only finishes a partial one
  // (a full pipe, a signal) so the line never ends half way.
  (void)writeAll(log.fd, line, "write");
}

}  // namespace ping::log
