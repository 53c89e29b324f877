// Waiting for a command, and what its end means.
#pragma once

#include <sys/types.h>

#include <string>

#include "ping/command.h"

namespace ping {

// Waits until the process pid ends and records its wait status in cmd.
// Returns none for exit code 0, an exit error otherwise, or "wait: ...".
Error waitCmd(Cmd* cmd, pid_t pid);

// The text of an exit error for the raw wait status ws of a command that did
// not exit with code 0: "exit status 3", "signal: killed (core dumped)".
std::string exitText(int ws);

}  // namespace ping
