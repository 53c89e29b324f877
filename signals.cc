#include "signals.h"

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

void handle(int sig, void (*fn)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  // Restarted calls spare every read and wait the EINTR dance.
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, nullptr);
}

}  // namespace

// Hang-up, interrupt, terminate and broken pipe keep what the tool
// inherited: by default they end it at once, and one that was ignored stays
// ignored, also for the command. A broken pipe therefore kills the tool only
// on a plain write to its own stdout or stderr; the network code suppresses
// it per call.
void InstallSignals() {
  for (int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM,
                  SIGPROF, SIGIO, SIGPWR, SIGWINCH, SIGURG, SIGCHLD})
    handle(sig, ignore);
  // The lowest real-time signals (32 to 34) stay as they are: threading
  // libraries claim them for their own use.
  for (int sig = 35; sig <= SIGRTMAX; sig++) handle(sig, ignore);
  handle(SIGQUIT, quit);
}
