// Waiting for a command, and what its end means.
#pragma once

#include <sys/types.h>

#include <string>

#include "ping/command.h"

namespace ping {

// Waits until the process pid ends and records its wait status in cmd.
// Returns none for exit code 0, an exit error otherwise, or "wait: ...".
Error waitCmd(Cmd* cmd, pid_t pid);

// A raw wait status taken apart: the one reader of the W* macros.
struct ExitStatus {
  int code = 0;       // the exit code when the command exited (signal 0)
  int signal = 0;     // the signal that killed the command, or 0
  bool core = false;  // a core dump was made
  // The status an exit report carries: the code, or -1 for a signal.
  int reportStatus() const { return signal != 0 ? -1 : code; }
};
ExitStatus exitStatus(int ws);

// The text of an exit error for the raw wait status ws of a command that did
// not exit with code 0: "exit status 3", "signal: killed (core dumped)".
std::string exitText(int ws);

}  // namespace ping
