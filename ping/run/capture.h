// The tee and the capture buffer that keep a copy of a command's output.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ping/io.h"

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
// bytes written to it, in a ring of that size, so its memory stays the same
// however much is written. As a Source it yields what it keeps, oldest byte
// first. Writes and reads are serialised: each write lands whole, never
// interleaved with another. Safe from any thread.
class CaptureBuffer : public Sink, public Source {
 public:
  static constexpr size_t kCaptureLimit = 10000;

  // Always takes every byte.
  Error Write(std::string_view p, size_t& n) override;
  // Reads on from where the last read stopped, or from the oldest byte kept
  // when that has been overwritten since.
  Error Read(std::span<char> dst, size_t& n) override;
  // A copy of the bytes it keeps, however much of them has been read.
  std::string kept();

 private:
  std::mutex mu_;
  std::array<char, kCaptureLimit> ring_;
  size_t total_ = 0;  // bytes ever written; byte i lives at ring_[i % limit]
  size_t rpos_ = 0;   // stream offset of the next byte to read
};

}  // namespace ping
