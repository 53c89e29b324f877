// Byte sources and sinks: a report's body, and where a command's output goes.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ping/error.h"

namespace ping {

// Yields bytes until its end or a read error: a report's body.
class Source {
 public:
  virtual ~Source() = default;
  // Reads up to dst.size() bytes into dst and sets n to their number;
  // n == 0 with no error means the end.
  virtual Error Read(std::span<char> dst, size_t& n) = 0;
};

// Accepts a chunk of bytes and either takes all of it or fails.
class Sink {
 public:
  virtual ~Sink() = default;
  // Writes p and sets n to the number of bytes taken; fewer than p.size()
  // only together with an error, or from a faulty sink (a tee then fails
  // with "short write").
  virtual Error Write(std::string_view p, size_t& n) = 0;
};

// A sink writing to descriptor fd, which it does not own. A write continues
// after a partial write until every byte is written or the system reports an
// error, which reads "write <name>: <system error text>".
std::shared_ptr<Sink> FdSink(int fd, std::string name);

// The tool's own standard output and error: FdSinks on descriptors 1 and 2,
// named "/dev/stdout" and "/dev/stderr" whatever those descriptors are.
std::shared_ptr<Sink> StdoutSink();
std::shared_ptr<Sink> StderrSink();

}  // namespace ping
