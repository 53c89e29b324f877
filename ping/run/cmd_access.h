// The library's side of a command description: the fields callers read
// through Cmd's accessors, written here by the lookup, the start and the
// wait.
#pragma once

#include <optional>
#include <string>

#include "ping/command.h"

namespace ping {

struct internal::CmdAccess {
  static std::string& path(Cmd& c) { return c.path_; }
  static Error& lookupErr(Cmd& c) { return c.lookupErr_; }
  static bool& started(Cmd& c) { return c.started_; }
  static std::optional<int>& ws(Cmd& c) { return c.ws_; }
};

using internal::CmdAccess;

}  // namespace ping
