#include "signals.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace {

// A no-op handler, not SIG_IGN: handlers reset to default at exec, so the
// command starts with the usual action; an ignored signal would stay ignored.
void ignore(int) {}

void quit(int) {
  static const char kMsg[] = "SIGQUIT: quit\n";
  ssize_t r = ::write(2, kMsg, sizeof kMsg - 1);
  (void)r;
  ::_exit(2);
}

ping::Error handle(int sig, void (*fn)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  // Restarted calls are the rule; the library retries the rest.
  sa.sa_flags = SA_RESTART;
  if (::sigaction(sig, &sa, nullptr) != 0)
    return ping::Error::Sys("sigaction", errno);
  return {};
}

}  // namespace

// Hang-up, interrupt, terminate and broken pipe keep what the tool
// inherited: by default they end it at once, and one that was ignored stays
// ignored, also for the command. A broken pipe therefore kills the tool only
// on a plain write to its own stdout or stderr; the network code suppresses
// it per call.
ping::Error installSignals() {
  for (int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM,
                  SIGPROF, SIGIO, SIGPWR, SIGWINCH, SIGURG, SIGCHLD})
    if (ping::Error err = handle(sig, ignore)) return err;
  // The lowest real-time signals (32 to 34) stay as they are: threading
  // libraries claim them for their own use. A tool such as valgrind may
  // reserve one of the others, which then refuses a handler: it stays its.
  for (int sig = 35; sig <= SIGRTMAX; sig++)
    if (ping::Error err = handle(sig, ignore); err && ping::SysErrno(err) != EINVAL)
      return err;
  return handle(SIGQUIT, quit);
}
