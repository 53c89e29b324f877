// The command description: what to run and where its streams go; starting
// the command and waiting for it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ping/error.h"
#include "ping/fd.h"
#include "ping/io.h"

namespace ping {

struct Cmd {
  std::string program;  // as the user gave it
  std::vector<std::string>
      args;          // the whole argument vector, args[0] = program
  std::string path;  // the file to execute; empty for no program
  Error lookupErr;   // set when the program lookup failed
  int stdinFd = -1;  // descriptor 0 of the command; -1: /dev/null
  std::shared_ptr<Sink> stdout_;  // unset: only the capture buffer gets it
  std::shared_ptr<Sink> stderr_;
  bool started = false;   // set by the first start attempt
  std::optional<int> ws;  // raw wait status once the command ended
};

// A command description for program with words after it; looks the program
// up on PATH now when it has no "/". Never fails: a failed lookup is stored
// in lookupErr, as "exec: <quoted program>: <cause>" wrapping one of the two
// causes below.
Cmd Command(std::string program, std::vector<std::string> words);

// Causes of a lookup error, compared with Is().
extern const Error NotFoundError;      // "executable file not found in $PATH"
extern const Error RelativePathError;  // "cannot run executable found ..."

// The raw wait status carried by an exit error ("exit status 3", "signal:
// killed"); nullopt for any other error.
std::optional<int> WaitStatus(const Error& err);

// The text of an exit error for the raw wait status ws of a command that did
// not exit with code 0.
std::string exitText(int ws);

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
// must relay every pipe in proc and wait for proc->pid.
Error startCmd(Cmd* cmd, Process* proc);

// Waits until the process pid ends and records its wait status in cmd.
// Returns none for exit code 0, an exit error otherwise, or "wait: ...".
Error waitCmd(Cmd* cmd, pid_t pid);

}  // namespace ping
