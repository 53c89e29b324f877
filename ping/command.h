// Supervision of a command: what to run, where its output goes, and Run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ping/error.h"
#include "ping/io.h"

namespace ping {

// A bounded queue of errors. The capacity may be zero: an error is then
// taken only by a receiver already waiting in Receive. Safe from any thread.
class ErrorChannel {
 public:
  explicit ErrorChannel(size_t capacity);

  // Offers err without waiting: true when it was queued or handed to a
  // waiting receiver, false when it was dropped.
  bool TryPut(Error err);

  // Waits for the next error.
  Error Receive();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t cap_;
  std::deque<Error> q_;
  size_t waiting_ = 0;  // receivers blocked in Receive with nothing claimed
};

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
extern const ErrorKind NotFoundError;      // "executable file not found in $PATH"
extern const ErrorKind RelativePathError;  // "cannot run executable found ..."

// The raw wait status carried by an exit error ("exit status 3", "signal:
// killed"); nullopt for any other error.
std::optional<int> WaitStatus(const Error& err);

// Runs cmd between a start report and one final report, passing its output
// on to cmd's sinks and keeping the tail in a capture buffer. Returns the
// command's own error (exit status, signal, failure to start) unchanged;
// report failures go to errCh, or to the warning log when errCh is null.
Error Run(std::string_view purl, Cmd* cmd, ErrorChannel* errCh);

}  // namespace ping
