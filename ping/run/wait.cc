/*
 * Turns a raw waitpid status into an error and back. waitCmd reaps the process, stores the status
 * in the command, and for any end other than exit code 0 returns an error whose text comes from
 * exitText and which carries the status as a datum tagged by the address of kWaitStatusTag.
 * WaitStatus reads that datum back from such an error. exitStatus is the one place the W* macros
 * are applied, and exitText names a signal from kSignalNames or falls back to its number.
 */
#include "ping/run/wait.h"

#include <errno.h>
#include <sys/wait.h>

#include <iterator>

#include "ping/base/datum.h"
#include "ping/base/sys.h"
#include "ping/run/cmd_access.h"

namespace ping {
namespace {

// Only the address matters, as the key of the datum; the value itself is never read.
const int kWaitStatusTag = 0;  // its address tags the wait status datum

// Indexed by signal number, so entry 0 is empty and the 31 names cover signals 1 to 31; exitText
// prints any number from 32 up as "signal N".
const char* const kSignalNames[] = {
    nullptr,
    "hangup",
    "interrupt",
    "quit",
    "illegal instruction",
    "trace/breakpoint trap",
    "aborted",
    "bus error",
    "floating point exception",
    "killed",
    "user defined signal 1",
    "segmentation fault",
    "user defined signal 2",
    "broken pipe",
    "alarm clock",
    "terminated",
    "stack fault",
    "child exited",
    "continued",
    "stopped (signal)",
    "stopped",
    "stopped (tty input)",
    "stopped (tty output)",
    "urgent I/O condition",
    "CPU time limit exceeded",
    "file size limit exceeded",
    "virtual timer expired",
    "profiling timer expired",
    "window changed",
    "I/O possible",
    "power failure",
    "bad system call",
};

}  // namespace

std::optional<int> WaitStatus(const Error& err) {
  // An error that carries no datum under this tag, such as one made by Error::New with the same
  // text, gives nullopt: the status is never parsed from the message.
  if (auto d = datum(err, &kWaitStatusTag)) return static_cast<int>(*d);
  return std::nullopt;
}

ExitStatus exitStatus(int ws) {
  // Waiting reports termination only, so a status that is no exit is a
  // signal's, whatever its number.
  ExitStatus st;
  if (WIFEXITED(ws)) {
    st.code = WEXITSTATUS(ws);
  } else {
    st.signal = WTERMSIG(ws);
    st.core = WCOREDUMP(ws) != 0;
  }
  return st;
}

std::string exitText(int ws) {
  ExitStatus st = exitStatus(ws);
  if (st.signal == 0) return "exit status " + std::to_string(st.code);
  std::string s = "signal: ";
  // The table has 32 entries, so 11 gives "segmentation fault" while 32 and 34 fall through to
  // "signal 32" and "signal 34".
  if (st.signal < static_cast<int>(std::size(kSignalNames)))
    s += kSignalNames[st.signal];
  else
    s += "signal " + std::to_string(st.signal);
  if (st.core) s += " (core dumped)";
  return s;
}

Error waitCmd(Cmd* cmd, pid_t pid) {
  int ws = 0;
  if (retry([&] { return ::waitpid(pid, &ws, 0); }) < 0)
    return Error::Sys("wait", errno);
  // The status is recorded before it is judged, so cmd->ws() holds it even when an exit error is
  // returned.
  CmdAccess::ws(*cmd) = ws;
  if (ExitStatus st = exitStatus(ws); st.signal == 0 && st.code == 0) return {};
  return withDatum(exitText(ws), &kWaitStatusTag, ws);
}

}  // namespace ping
