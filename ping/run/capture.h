// The tee and the capture buffer that keep a copy of a command's output.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ping/io.h"
#include "ping/run/pipe_tail.h"

namespace ping {

// A sink that writes each chunk to its members in order. The first member
// that fails ends the write with its error, one that takes fewer bytes
// without an error ends it with "short write"; later members then get none
// of the chunk. Safe from one thread at a time.
class Tee : public Sink {
 public:
  // Members of any Tee among sinks are spliced in, so tees never nest. Null
  // sinks are left out.
  explicit Tee(std::vector<std::shared_ptr<Sink>> sinks);

  // n is the number of bytes every member took: p.size() on success.
  Error Write(std::string_view p, size_t& n) override;

  const std::vector<std::shared_ptr<Sink>>& members() const { return members_; }

 private:
  std::vector<std::shared_ptr<Sink>> members_;
};

// The capture buffer: a sink that keeps only the most recent kCaptureLimit
// bytes written to it, so its memory stays the same however much is
// written. It keeps them in a ring of that size, or, once a relay asked for
// it, in a kernel pipe of at most PipeTail::kPipeSize bytes, into which
// chunks are moved without copying them (holdInPipe, take). As a Source it
// yields what it keeps, oldest byte first. Writes and reads are serialised:
// each write lands whole, never interleaved with another. Safe from any thread.
class CaptureBuffer : public Sink, public Source {
 public:
  static constexpr size_t kCaptureLimit = 10000;

  // Takes every byte. Fails only when the pipe that holds the bytes does,
  // which leaves the bytes it kept until then.
  Error Write(std::string_view p, size_t& n) override;
  // Reads on from where the last read stopped, or from the oldest byte kept
  // when that has been overwritten since.
  Error Read(std::span<char> dst, size_t& n) override;
  // A copy of the bytes it keeps, however much of them has been read.
  std::string kept();

  // Keeps its bytes in a kernel pipe of its own, with a descriptor open on
  // /dev/null to drop the oldest into, until every holdInPipe that returned
  // true has been matched by a letGo, or until a Read or kept(): the bytes
  // then come back into the ring, and the descriptors are closed. False,
  // and nothing changes, when they cannot be had.
  bool holdInPipe();
  // Matches a holdInPipe that returned true; an error when the bytes could
  // not all be brought back.
  Error letGo();
  // Appends, as one chunk like Write, the next n bytes waiting in the pipe
  // from, which must hold them all: moved inside the kernel while the bytes
  // are kept in a pipe, copied otherwise.
  Error take(int from, size_t n);

 private:
  void ringAppend(std::string_view p);
  Error bringBack();

  std::mutex mu_;
  std::array<char, kCaptureLimit> ring_;
  size_t total_ = 0;  // bytes ever written; byte i lives at ring_[i % limit]
  size_t rpos_ = 0;   // stream offset of the next byte to read
  // While the bytes live in a pipe, the ring is its scratch memory.
  std::optional<PipeTail> tail_;
  int holders_ = 0;  // holdInPipe calls not matched by letGo yet
};

}  // namespace ping
