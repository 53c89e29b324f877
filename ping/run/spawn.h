// Starting a command: its pipes, the fork and the exec.
#pragma once

#include <sys/types.h>

#include <memory>
#include <vector>

#include "ping/base/sys.h"
#include "ping/command.h"

namespace ping {

// A started command: its process and the read end of each output pipe, with
// the sink that the pipe's relay passes the output on to.
struct Process {
  struct Out {
    Fd fd;
    std::shared_ptr<Sink> sink;
  };
  pid_t pid = -1;
  std::vector<Out> outs;  // one pipe, or two when stdout_ and stderr_ differ
};

// Starts cmd: "exec: already started", "exec: no command", the lookup error,
// "pipe2: ...", or "fork/exec <path>: <system error text>" with the error of
// the execution itself. Nothing stays open on failure. On success the caller
// must relay every pipe in proc and wait for proc.pid.
Error startCmd(Cmd* cmd, Process& proc);

}  // namespace ping
