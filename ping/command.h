// Supervision of a command: what to run, where its streams go, and Run.
#pragma once

#if __cplusplus < 202002L
#error "the ping library needs C++20 (-std=c++20)"
#else

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ping/error.h"
#include "ping/io.h"

namespace ping {

namespace internal {
struct CmdAccess;
}  // namespace internal

// A bounded queue of errors: where Run hands the failures of its reports
// when the caller wants them instead of warning lines. The capacity may be
// zero: an error is then taken only by a receiver already waiting in
// Receive. Safe from any thread.
class ErrorChannel {
 public:
  explicit ErrorChannel(size_t capacity);
  ~ErrorChannel();
  ErrorChannel(const ErrorChannel&) = delete;
  ErrorChannel& operator=(const ErrorChannel&) = delete;

  // Offers err without waiting: true when it was queued or handed to a
  // waiting receiver, false when it was dropped.
  bool TryPut(Error err);

  // Waits for the next error.
  Error Receive();

  // The next queued error without waiting, or nullopt when none is queued.
  std::optional<Error> TryReceive();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// What to run and where its streams go. Made by Command, its streams set by
// the caller, then run once by Run. The public fields are the caller's; the
// library keeps the rest, which callers read through the accessors. One
// thread at a time.
class Cmd {
 public:
  // The program word exactly as the user gave it.
  std::string program;
  // The whole argument vector the command receives; args[0] is program.
  std::vector<std::string> args;
  // Descriptor 0 of the command, shared with it; -1 for /dev/null. Run
  // switches its open file to blocking mode, for the command and for every
  // other holder of that open file, this process included.
  int stdinFd = -1;
  // Where the command's output goes. Unset, it is only captured. The same
  // sink in both gives one pipe for both streams; Run replaces both (an
  // unset one by its capture buffer).
  std::shared_ptr<Sink> stdout_;
  std::shared_ptr<Sink> stderr_;

  // Gives the command this process's own standard streams, as kelvane does:
  // descriptor 0 as its input, StdoutSink() and StderrSink() for its output.
  void PassThrough();

  // The file to execute; empty for an empty program.
  const std::string& path() const { return path_; }
  // Set when the program lookup failed; starting then returns it.
  const Error& lookupErr() const { return lookupErr_; }
  // Set by the first attempt to start, successful or not.
  bool started() const { return started_; }
  // The raw wait status once the command has ended.
  std::optional<int> ws() const { return ws_; }

 private:
  friend struct internal::CmdAccess;  // the library's own way in
  std::string path_;
  Error lookupErr_;
  bool started_ = false;
  std::optional<int> ws_;
};

// A command description for program with words after it; looks the program
// up on PATH (read now) when it has no "/". Never fails: a failed lookup is
// stored in lookupErr(), as "exec: <quoted program>: <cause>" wrapping one of
// the two causes below.
Cmd Command(std::string program, std::vector<std::string> words);

// Causes of a lookup error, compared with Is().
extern const ErrorKind NotFoundError;  // "executable file not found in $PATH"
extern const ErrorKind RelativePathError;  // "cannot run executable found ..."

// The raw wait status carried by an exit error ("exit status 3", "signal:
// killed"); nullopt for any other error.
std::optional<int> WaitStatus(const Error& err);

// Runs cmd between a start report and one final report, passing its output
// on to cmd's sinks and keeping the tail in a capture buffer. Returns the
// command's own error (exit status, signal, failure to start) unchanged;
// report failures go to errCh, or to the warning log when errCh is null.
//
// Blocks until the final report is done. The command gets this process's
// environment (each name's first entry), working directory, identities,
// resource limits, process group and session, and the signal mask of the
// calling thread; signals with a handler start at their default action,
// ignored ones stay ignored. Each output pipe is read by a thread of Run's
// own, which alone calls that pipe's sink until Run returns: two different
// sinks may be called at the same time. Run offers errCh at most two errors,
// from the calling thread and before it returns, so a channel of capacity 2
// keeps both for TryReceive afterwards. When Run returns, cmd's sinks are
// the tees it installed, with the caller's first; a second Run of cmd fails
// with "exec: already started".
//
// The command is waited for by its process id: a host that reaps every
// child (SIGCHLD ignored, or waitpid(-1)) takes its status, and Run then
// fails with "wait: no child processes". Safe from any thread, each with a
// description of its own.
Error Run(std::string_view purl, Cmd* cmd, ErrorChannel* errCh);

// Sets the text put in front of every warning line ("kelvane: " for the
// tool; empty until set). Warning lines go to descriptor 2, one write each.
// Safe from any thread.
void SetLogPrefix(std::string_view prefix);

}  // namespace ping

#endif  // C++20
