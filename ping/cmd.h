// The command description: what to run and where its streams go.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ping/error.h"
#include "ping/io.h"

namespace ping {

struct Cmd {
  std::string program;            // as the user gave it
  std::vector<std::string> args;  // the whole argument vector, args[0] = program
  std::string path;               // the file to execute; empty for no program
  Error lookupErr;                // set when the program lookup failed
  int stdinFd = -1;               // descriptor 0 of the command; -1: /dev/null
  std::shared_ptr<Sink> stdout_;  // unset: only the capture buffer gets it
  std::shared_ptr<Sink> stderr_;
  bool started = false;           // set by the first start attempt
  std::optional<int> ws;          // raw wait status once the command ended
};

// A command description for program with words after it; looks the program
// up on PATH now when it has no "/". Never fails: a failed lookup is stored
// in lookupErr.
Cmd Command(std::string program, std::vector<std::string> words);

}  // namespace ping
