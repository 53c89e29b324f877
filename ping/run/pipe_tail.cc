#include "ping/run/pipe_tail.h"

#include <fcntl.h>
#include <unistd.h>

namespace ping {

PipeTail::PipeTail(size_t limit, std::span<char> scratch)
    : limit_(limit), scratch_(scratch.first(limit)) {}

Error PipeTail::open() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0)
    return Error::Sys("pipe2", errno);
  r_.reset(p[0]);
  w_.reset(p[1]);
  null_.reset(retry([] { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }));
  if (!null_) return Error::Sys("open /dev/null", errno);
  // A larger pipe is trimmed less often. Past what the system lets this
  // user have, the pipe keeps the size it has.
  (void)::fcntl(w_.get(), F_SETPIPE_SZ, static_cast<int>(kPipeSize));
  int size = ::fcntl(w_.get(), F_GETPIPE_SZ);
  if (size < 0) return Error::Sys("fcntl", errno);
  size_ = static_cast<size_t>(size);
  // A slot holds a page at most, and after packing the newest limit bytes
  // at least one slot must stay free for the next chunk. A pipe made past
  // the user's limit on pipe pages gets two slots, which is not enough.
  size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  if (size_ / page < (limit_ + page - 1) / page + 1)
    return Error::New("pipe: too small to keep the tail");
  return {};
}

template <typename Move>
Error PipeTail::append(size_t n, const char* op, Move move) {
  bool packed = false;
  while (n > 0) {
    size_t keep = n >= limit_ ? 0 : limit_ - n;
    // Half the pipe for what is kept, the other half for the chunk.
    if (held_ + n > size_ / 2)
      if (Error err = trim(keep)) return err;
    ssize_t k = retry([&] { return move(n); });
    if (k > 0) {
      held_ += static_cast<size_t>(k);
      n -= static_cast<size_t>(k);
      packed = false;
      continue;
    }
    if (k == 0) return Error::Sys(op, EPIPE);
    if (errno != EAGAIN) return Error::Sys(op, errno);
    // Every slot is taken: chunks of a few bytes each fill the slots long
    // before the pipe's bytes run out.
    if (held_ > keep) {
      if (Error err = trim(keep)) return err;
    } else if (packed) {
      return Error::Sys(op, EAGAIN);
    } else {
      if (Error err = compact(keep)) return err;
      packed = true;
    }
  }
  return {};
}

Error PipeTail::take(int from, size_t n) {
  return append(n, "splice", [&](size_t left) {
    return ::splice(from, nullptr, w_.get(), nullptr, left, SPLICE_F_NONBLOCK);
  });
}

Error PipeTail::write(std::string_view p) {
  // Only the newest limit bytes of p can be among the newest.
  if (p.size() > limit_) p.remove_prefix(p.size() - limit_);
  return append(p.size(), "write", [&](size_t left) {
    return ::write(w_.get(), p.data() + (p.size() - left), left);
  });
}

Error PipeTail::trim(size_t keep) {
  while (held_ > keep) {
    ssize_t k = retry([&] {
      return ::splice(r_.get(), nullptr, null_.get(), nullptr, held_ - keep,
                      SPLICE_F_NONBLOCK);
    });
    if (k <= 0) return Error::Sys("splice", k == 0 ? EPIPE : errno);
    held_ -= static_cast<size_t>(k);
  }
  return {};
}

Error PipeTail::compact(size_t keep) {
  if (Error err = trim(keep)) return err;
  std::span<char> b = scratch_.first(held_);
  if (Error err = read(b)) return err;
  // Written into an empty pipe, the bytes fill whole pages again.
  if (Error err = writeAll(w_.get(), {b.data(), b.size()}, "write")) return err;
  held_ = b.size();
  return {};
}

Error PipeTail::keepNewest() { return trim(limit_); }

Error PipeTail::read(std::span<char> dst) {
  size_t got = 0;
  while (got < dst.size()) {
    ssize_t k = retry(
        [&] { return ::read(r_.get(), dst.data() + got, dst.size() - got); });
    if (k <= 0) return Error::Sys("read", k == 0 ? EPIPE : errno);
    got += static_cast<size_t>(k);
    held_ -= static_cast<size_t>(k);
  }
  return {};
}

}  // namespace ping
