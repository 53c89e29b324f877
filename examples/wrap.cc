// Runs a command between a start and a final report, as kelvane does: the
// command reads this program's standard input and writes to its standard
// output and error. Reports that fail do not change the run; this program
// collects them and prints them once the command is done.
//
//   KELVANE_PING_URL=https://hc.example/ping/UUID wrap COMMAND [ARG ...]
#include <ping/ping.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const char* purl = std::getenv("KELVANE_PING_URL");
  if (argc < 2 || purl == nullptr) {
    std::fputs("usage: KELVANE_PING_URL=URL wrap COMMAND [ARG ...]\n", stderr);
    return 2;
  }

  // Looks COMMAND up on PATH now; a failed lookup is reported by Run.
  ping::Cmd cmd =
      ping::Command(argv[1], std::vector<std::string>(argv + 2, argv + argc));
  cmd.PassThrough();

  // Run offers at most two errors, the start report's and the final one's,
  // and all of them before it returns. Without a channel it would print them
  // itself as warning lines, each after the prefix set by SetLogPrefix.
  ping::ErrorChannel reportErrs(2);
  ping::Error err = ping::Run(purl, &cmd, &reportErrs);
  while (std::optional<ping::Error> e = reportErrs.TryReceive())
    std::fprintf(stderr, "wrap: warning: %s\n", e->message().c_str());

  if (err) {
    // "exit status 3", "signal: killed", or why the command did not start.
    std::fprintf(stderr, "wrap: %s\n", err.message().c_str());
    std::optional<int> ws = ping::WaitStatus(err);
    return ws && WIFEXITED(*ws) ? WEXITSTATUS(*ws) : 1;
  }
  return 0;
}
