#include "signals.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace {

// A no-op handler, not SIG_IGN: handlers reset to default at exec, so the
// command starts with the usual action; an ignored signal would stay ignored.
void ignore(int) {}

// A terminate signal must end the tool even when it came in ignored. The
// handler gives it back its default action and lets it through again once
// the handler returns (it stays blocked until then), so the tool dies of it.
void terminate(int sig) {
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
  ::raise(sig);
}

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

// Hang-up, interrupt and broken pipe keep what the tool inherited: by
// default they end it at once, and one that was ignored stays ignored, also
// for the command. A broken pipe therefore kills the tool only on a plain
// write to its own stdout or stderr; the network code suppresses it per
// call. Terminate keeps its default action; only one that came in ignored
// gets a handler, which also gives the command the default back.
ping::Error installSignals() {
  struct sigaction term;
  if (::sigaction(SIGTERM, nullptr, &term) != 0)
    return ping::Error::Sys("sigaction", errno);
  if (term.sa_handler == SIG_IGN)
    if (ping::Error err = handle(SIGTERM, terminate)) return err;
  for (int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM,
                  SIGPROF, SIGIO, SIGPWR, SIGWINCH, SIGURG, SIGCHLD})
    if (ping::Error err = handle(sig, ignore)) return err;
  // The lowest real-time signals (32 to 34) stay as they are: threading
  // libraries claim them for their own use. One the system refuses is
  // reserved the same way (valgrind keeps the highest for itself).
  for (int sig = 35; sig <= SIGRTMAX; sig++)
    if (ping::Error err = handle(sig, ignore);
        err && ping::SysErrno(err) != EINVAL)
      return err;
  return handle(SIGQUIT, quit);
}
