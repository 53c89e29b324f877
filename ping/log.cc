#include "ping/log.h"

#include <errno.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace ping::log {
namespace {

std::mutex mu;
std::string prefix;
int out_fd = 2;

}  // namespace

void SetPrefix(std::string_view p) { prefix = p; }

void SetFd(int fd) { out_fd = fd; }

void Print(std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line += prefix;
  line += text;
  if (line.empty() || line.back() != '\n') line += '\n';

  std::lock_guard<std::mutex> lock(mu);
  // One write carries the whole line; the loop only finishes a partial write
  // (a full pipe, a signal) so the line never ends half way.
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(out_fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace ping::log
