// kelvane: reports the run of a job to a monitoring service.
//
//   kelvane                   one success report to $KELVANE_PING_URL
//   kelvane COMMAND [ARG ...] runs COMMAND between a start and a final report
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ping/env.h"
#include "ping/log.h"
#include "ping/ping.h"
#include "signals.h"

namespace {

// A standard descriptor the tool was started without would be taken by the
// next descriptor it opens (a connection, a pipe), and the job's output or
// a message would go there. /dev/null holds the place instead.
void holdStdFds() {
  for (int fd = 0; fd <= 2; fd++) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

// Decimal digits only, at most 4294967295; leading zeros count for nothing.
std::optional<uint32_t> parseTimeout(std::string_view tout) {
  if (tout.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : tout) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// One write, newline included, then status 1. A failed write changes nothing.
[[noreturn]] void die(std::string msg) {
  msg += '\n';
  std::string_view rest = msg;
  while (!rest.empty()) {
    ssize_t n = ::write(2, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  holdStdFds();
  InstallSignals();
  ping::log::SetPrefix("kelvane: ");
  if (argc == 0) die("usage: kelvane [COMMAND] [ARG ...]");

  std::optional<std::string_view> found = ping::LookupEnv("KELVANE_PING_URL");
  if (!found) die("error: KELVANE_PING_URL environment variable is not set");
  std::string_view purl = *found;

  if (std::optional<std::string_view> tout =
          ping::LookupEnv("KELVANE_PING_TIMEOUT_MS")) {
    std::optional<uint32_t> toutU = parseTimeout(*tout);
    if (!toutU)
      die("error: KELVANE_PING_TIMEOUT_MS value is invalid: " +
          std::string(*tout));
    ping::SetTimeout(std::chrono::milliseconds(*toutU));
  }

  if (argc == 1) {
    if (ping::Error err = ping::Ping(purl))
      die("error: " + err.message());
    return 0;
  }

  ping::Cmd cmd =
      ping::Command(argv[1], std::vector<std::string>(argv + 2, argv + argc));
  cmd.stdinFd = 0;
  cmd.stderr_ = ping::StderrSink();
  cmd.stdout_ = ping::StdoutSink();
  if (ping::Error err = ping::Run(purl, &cmd, nullptr))
    die("error: " + err.message());
  return 0;
}
