// The command-line entry, step by step.
#include "entry.h"

#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ping/base/env.h"
#include "ping/base/sys.h"
#include "ping/base/text.h"
#include "ping/ping.h"
#include "signals.h"

namespace {

// A standard descriptor the tool was started without would be taken by the
// next descriptor it opens (a connection, a pipe), and the job's output or
// a message would go there. /dev/null holds the place instead.
ping::Error holdStdFds() {
  for (int fd = 0; fd <= 2; fd++) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = ping::retry(
        [&] { return ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY); });
    if (null < 0) return ping::Error::Sys("open /dev/null", errno);
    if (null != fd) {
      ping::Fd owned(null);
      if (ping::retry([&] { return ::dup2(null, fd); }) < 0)
        return ping::Error::Sys("dup2", errno);
    }
  }
  return {};
}

// One write, newline included, then status 1. A failed write changes nothing.
[[noreturn]] void die(std::string msg) {
  msg += '\n';
  (void)ping::writeAll(2, msg, "write");
  std::exit(1);
}

}  // namespace

int entry(int argc, char** argv) {
  if (ping::Error err = holdStdFds()) die("error: " + err.message());
  if (ping::Error err = installSignals()) die("error: " + err.message());
  ping::SetLogPrefix("kelvane: ");
  if (argc == 0) die("usage: kelvane [COMMAND] [ARG ...]");

  std::optional<std::string_view> found = ping::lookupEnv("KELVANE_PING_URL");
  if (!found) die("error: KELVANE_PING_URL environment variable is not set");
  std::string_view purl = *found;

  if (std::optional<std::string_view> tout =
          ping::lookupEnv("KELVANE_PING_TIMEOUT_MS")) {
    uint64_t toutU = 0;
    if (ping::parseUint(*tout, UINT32_MAX, toutU))
      die("error: KELVANE_PING_TIMEOUT_MS value is invalid: " +
          std::string(*tout));
    ping::SetTimeout(std::chrono::milliseconds(toutU));
  }

  if (argc == 1) {
    if (ping::Error err = ping::Ping(purl)) die("error: " + err.message());
    return 0;
  }

  ping::Cmd cmd =
      ping::Command(argv[1], std::vector<std::string>(argv + 2, argv + argc));
  cmd.PassThrough();
  if (ping::Error err = ping::Run(purl, &cmd, nullptr))
    die("error: " + err.message());
  return 0;
}
