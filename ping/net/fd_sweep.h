// Descriptors a library opens behind the tool's back are born inheritable;
// a wrapped command must inherit none of them.
#pragma once

#include <set>

#include "ping/error.h"

namespace ping {

// Notes the descriptors open now; sweep() later marks close-on-exec every
// one opened in between. Those open before stay as they were: they may be
// meant for a command.
class FdSweep {
 public:
  Error start();
  // Fails with "fcntl: ..." when a descriptor cannot be marked.
  Error sweep() const;

 private:
  std::set<int> before_;
};

}  // namespace ping
