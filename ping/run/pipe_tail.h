// The newest bytes of a stream kept in a kernel pipe: chunks that arrive in
// other pipes are moved in without passing through the process's memory,
// and the oldest bytes are dropped to /dev/null, the same way, once they can
// no longer be among the newest. The capture buffer keeps its bytes here
// while relays move output inside the kernel.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "ping/base/sys.h"

namespace ping {

// Never blocks: its own pipe is non-blocking. Not safe to share between
// threads; the capture buffer calls it under its lock.
class PipeTail {
 public:
  // The size it asks for its pipe, and so the most kernel memory it holds:
  // four times the usual 64 KiB, so that it is trimmed once in about every
  // 120 KiB of output rather than every 20 KiB.
  static constexpr size_t kPipeSize = 1 << 18;

  // Keeps at least the newest limit bytes. scratch, of at least limit
  // bytes, is the caller's memory that it may overwrite at will: bytes pass
  // through it only when a flood of tiny chunks has filled every slot of the
  // pipe with a few bytes each.
  PipeTail(size_t limit, std::span<char> scratch);

  // Makes the pipe: "pipe2: too many open files" and the like when none can
  // be had, or when the system allows it only a slot or two.
  Error open();

  // Appends the next n bytes waiting in the pipe from, which must hold them
  // all, consuming them there.
  Error take(int from, size_t n);
  // Appends p.
  Error write(std::string_view p);

  // Drops all but the newest limit bytes.
  Error keepNewest();
  // Reads the oldest dst.size() bytes it holds out into dst; at most held().
  Error read(std::span<char> dst);

  size_t held() const { return held_; }

 private:
  // Appends n bytes with move(left), which moves up to left bytes in and
  // returns their number, or -1 with errno; op names its call in errors.
  template <typename Move>
  Error append(size_t n, const char* op, Move move);
  // Drops the oldest bytes until at most keep are left.
  Error trim(size_t keep);
  // Rewrites the newest keep bytes through scratch, packed into few slots.
  Error compact(size_t keep);
  Error drop(int from, size_t n);

  size_t limit_;
  std::span<char> scratch_;
  Fd r_, w_, null_;
  size_t size_ = 0;  // the pipe's capacity in bytes
  size_t held_ = 0;
};

}  // namespace ping
