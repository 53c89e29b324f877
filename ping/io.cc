/*
 * Implements the descriptor sink: FdSink wraps a borrowed descriptor in a shared FdSinkImpl whose
 * Write loops over write(2). The stdout and stderr helpers are just FdSinks on descriptors 1 and
 * 2.
 */
#include "ping/io.h"

#include <errno.h>
#include <unistd.h>

#include <string>

namespace ping {
namespace {

class FdSinkImpl : public Sink {
 public:
  FdSinkImpl(int fd, std::string name) : fd_(fd), op_("write " + name) {}

  Error Write(std::string_view p, size_t& n) override {
    n = 0;
    while (n < p.size()) {
      ssize_t k = ::write(fd_, p.data() + n, p.size() - n);
      if (k < 0) {
        // A signal interrupting the call is no failure: retrying keeps the bytes already counted
        // in n.
        if (errno == EINTR) continue;
        return Error::Sys(op_, errno);
      }
      n += static_cast<size_t>(k);
    }
    return {};
  }

 private:
  int fd_;
  std::string op_;
};

}  // namespace

std::shared_ptr<Sink> FdSink(int fd, std::string name) {
  return std::make_shared<FdSinkImpl>(fd, std::move(name));
}

std::shared_ptr<Sink> StdoutSink() { return FdSink(1, "/dev/stdout"); }
std::shared_ptr<Sink> StderrSink() { return FdSink(2, "/dev/stderr"); }

}  // namespace ping
