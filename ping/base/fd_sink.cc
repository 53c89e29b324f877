#include <string>

#include "ping/base/sys.h"
#include "ping/io.h"

namespace ping {
namespace {

class FdSinkImpl : public Sink {
 public:
  FdSinkImpl(int fd, std::string name) : fd_(fd), op_("write " + name) {}

  Error Write(std::string_view p, size_t& n) override {
    return writeAll(fd_, p, op_, &n);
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
