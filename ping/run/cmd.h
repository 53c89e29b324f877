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

// What to run and where its streams go. Created by Command, filled in by the
// caller, then run once; not safe to share between threads while it runs.
struct Cmd {
  // The program word exactly as the user gave it.
  std::string program;
  // The whole argument vector the command receives; args[0] is program.
  std::vector<std::string> args;
  // The file to execute; empty for an empty program.
  std::string path;
  // Set when the program lookup failed; starting then returns it.
  Error lookupErr;
  // Descriptor 0 of the command, shared with it; -1 for /dev/null.
  int stdinFd = -1;
  // Where the command's output goes. The same sink in both gives one pipe
  // for both streams; Run replaces both (an unset one by its capture buffer).
  std::shared_ptr<Sink> stdout_;
  std::shared_ptr<Sink> stderr_;
  // Set by the first attempt to start, successful or not.
  bool started = false;
  // The raw wait status once the command has ended.
  std::optional<int> ws;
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
