// The sink behind FdSink, StdoutSink and StderrSink, for the library's own
// use: a relay that finds one can move bytes to its descriptor inside the
// kernel instead of writing them from memory.
#pragma once

#include <string>
#include <string_view>

#include "ping/error.h"
#include "ping/io.h"

namespace ping {

class FdSinkImpl final : public Sink {
 public:
  FdSinkImpl(int fd, std::string name) : fd_(fd), op_("write " + name) {}

  Error Write(std::string_view p, size_t& n) override;

  // The descriptor it writes to; not its own, never closed by it.
  int fd() const { return fd_; }
  // The error of a write to it that failed with errnum, whoever made the
  // write: "write /dev/stdout: broken pipe".
  Error fail(int errnum) const { return Error::Sys(op_, errnum); }

 private:
  int fd_;
  std::string op_;
};

}  // namespace ping
