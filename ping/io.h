// Byte sources and sinks: a report's body, and where a command's output goes.
#pragma once

#if __cplusplus < 202002L
#error "the ping library needs C++20 (-std=c++20)"
#else

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ping/error.h"

namespace ping {

// Yields bytes until its end or a read error: a report's body. A report
// reads it on the thread that called the report.
class Source {
 public:
  virtual ~Source() = default;
  // Reads up to dst.size() bytes into dst and sets n to their number;
  // n == 0 with no error means the end.
  virtual Error Read(std::span<char> dst, size_t& n) = 0;
};

// A source over bytes the caller holds, which must outlive it: yields them
// in order, then the end. One thread at a time.
class StringSource : public Source {
 public:
  explicit StringSource(std::string_view bytes) : rest_(bytes) {}
  Error Read(std::span<char> dst, size_t& n) override;

 private:
  std::string_view rest_;  // what is still to be read
};

// Accepts a chunk of bytes and either takes all of it or fails. Run calls a
// command's sinks from threads of its own (see Run).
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
// error, which reads "write <name>: <system error text>". A write to a pipe
// or socket whose reader has gone raises SIGPIPE as any write(2) does.
std::shared_ptr<Sink> FdSink(int fd, std::string name);

// This process's own standard output and error: FdSinks on descriptors 1
// and 2, named "/dev/stdout" and "/dev/stderr" whatever those descriptors are.
std::shared_ptr<Sink> StdoutSink();
std::shared_ptr<Sink> StderrSink();

}  // namespace ping

#endif  // C++20
