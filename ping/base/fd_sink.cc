/*
 * Builds descriptor sinks whose writes go through writeAll with the op text "write NAME", so
 * failures name the stream.
 */
#include "ping/base/fd_sink.h"

#include <memory>

#include "ping/base/sys.h"

namespace ping {

Error FdSinkImpl::Write(std::string_view p, size_t& n) {
  return writeAll(fd_, p, op_, &n);
}

std::shared_ptr<Sink> FdSink(int fd, std::string name) {
  return std::make_shared<FdSinkImpl>(fd, std::move(name));
}

std::shared_ptr<Sink> StdoutSink() { return FdSink(1, "/dev/stdout"); }
std::shared_ptr<Sink> StderrSink() { return FdSink(2, "/dev/stderr"); }

}  // namespace ping
