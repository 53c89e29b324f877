#include "ping/run/relay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>

#include "ping/base/fd_sink.h"
#include "ping/run/capture.h"

namespace ping {
namespace {

std::atomic<bool> inKernel{true};

// The size a relay asks for the job's pipe when it moves bytes inside the
// kernel: four times the usual 64 KiB.
constexpr int kJobPipeSize = 1 << 18;

// Where a relay's bytes go when they can stay in the kernel: a descriptor,
// the capture buffer, or both, in that order.
struct Route {
  FdSinkImpl* dest = nullptr;
  CaptureBuffer* buf = nullptr;
};

std::optional<Route> routeOf(Sink* sink) {
  // Two at most, held without allocating: a relay thread that never
  // allocates never gets a heap of its own from malloc.
  Sink* members[2] = {};
  size_t count = 0;
  if (auto* tee = dynamic_cast<Tee*>(sink)) {
    if (tee->members().size() > std::size(members)) return std::nullopt;
    for (const auto& m : tee->members()) members[count++] = m.get();
  } else if (sink != nullptr) {
    members[count++] = sink;
  }
  Route r;
  size_t i = 0;
  if (i < count && (r.dest = dynamic_cast<FdSinkImpl*>(members[i]))) i++;
  if (i < count && (r.buf = dynamic_cast<CaptureBuffer*>(members[i]))) i++;
  if (i == 0 || i < count) return std::nullopt;
  return r;
}

// The kernel refusing to splice or tee between these two descriptors rather
// than a failed write: EINVAL for a destination that takes no spliced bytes
// or was opened to append, ENOSYS or EPERM where a sandbox forbids the
// calls. Writing then tells whether the destination itself fails.
bool refused(int errnum) {
  return errnum == EINVAL || errnum == ENOSYS || errnum == EPERM;
}

// What a destination descriptor is, as far as moving bytes to it goes.
enum class Kind { kOther, kPipe, kNull };

// Looked at once, when the relay starts.
Kind kindOf(int fd) {
  struct stat st;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fstat(fd, &st) != 0) return Kind::kOther;
  // The null device opened for writing takes every write whole, at once,
  // with no effect and no error: passing a chunk there changes nothing
  // anyone can see (but an inotify watch on /dev/null itself), so the
  // chunk goes straight on to the capture buffer. Opened only to read, it
  // fails every write, and is written to like any other file.
  if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3) &&
      (flags & O_ACCMODE) != O_RDONLY && (flags & O_PATH) == 0)
    return Kind::kNull;
  // tee(2) into a pipe waits for the job's bytes as a read does, and for
  // room in the pipe as a write does; with O_NONBLOCK on the pipe it waits
  // for neither.
  if (S_ISFIFO(st.st_mode) && (flags & O_NONBLOCK) == 0) return Kind::kPipe;
  return Kind::kOther;
}

Error copyAll(int in, Sink* sink) {
  char buf[kRelayChunk];
  for (;;) {
    ssize_t n = retry([&] { return ::read(in, buf, sizeof buf); });
    if (n == 0) return {};
    if (n < 0) return Error::Sys("read", errno);
    if (sink == nullptr) continue;
    std::string_view chunk(buf, static_cast<size_t>(n));
    size_t taken = 0;
    if (Error err = sink->Write(chunk, taken)) return err;
    if (taken < chunk.size()) return Error::New("short write");
  }
}

// Reads the next n bytes waiting in the pipe in and writes them to dest.
Error copyPart(int in, FdSinkImpl& dest, size_t n) {
  char buf[kRelayChunk];
  while (n > 0) {
    ssize_t k = retry([&] { return ::read(in, buf, std::min(n, sizeof buf)); });
    if (k <= 0) return Error::Sys("read", k == 0 ? EPIPE : errno);
    size_t taken = 0;
    if (Error err = dest.Write({buf, static_cast<size_t>(k)}, taken))
      return err;
    n -= static_cast<size_t>(k);
  }
  return {};
}

// Moves the next n bytes waiting in the pipe in to dest. When the kernel
// refuses, sets gaveUp and writes the rest of them from memory instead.
Error passOn(int in, FdSinkImpl& dest, size_t n, bool& gaveUp) {
  while (n > 0) {
    ssize_t k =
        retry([&] { return ::splice(in, nullptr, dest.fd(), nullptr, n, 0); });
    if (k > 0) {
      n -= static_cast<size_t>(k);
      continue;
    }
    if (k == 0) return Error::New("short write");
    if (!refused(errno)) return dest.fail(errno);
    gaveUp = true;
    return copyPart(in, dest, n);
  }
  return {};
}

// Moves what in yields on to r.buf through the relay's pipe (hold, held),
// passing each chunk on to r.dest first when there is one.
Error moveChunks(int in, const Route& r, int hold, int held, bool& gaveUp) {
  for (;;) {
    // Waits for the job's next bytes as a read does. With a destination,
    // tee leaves them in the job's pipe, to be moved on from there, and
    // puts their copy in the relay's pipe; without one they move at once.
    ssize_t n = retry([&] {
      return r.dest != nullptr
                 ? ::tee(in, hold, kRelayChunk, 0)
                 : ::splice(in, nullptr, hold, nullptr, kRelayChunk, 0);
    });
    if (n == 0) return {};
    if (n < 0) {
      if (!refused(errno)) return Error::Sys("splice", errno);
      gaveUp = true;
      return {};
    }
    size_t chunk = static_cast<size_t>(n);
    // Passed on first; a chunk that fails to pass is never captured.
    if (r.dest != nullptr)
      if (Error err = passOn(in, *r.dest, chunk, gaveUp)) return err;
    if (Error err = r.buf->take(held, chunk)) return err;
    if (gaveUp) return {};
  }
}

// Passes what in yields on to the pipe dest and then to buf: tee(2) puts a
// chunk into dest and leaves it in the job's pipe, from where it moves on
// into the capture buffer. Two calls a chunk, and no pipe of the relay's
// own.
Error teeChunks(int in, FdSinkImpl& dest, CaptureBuffer& buf, bool& gaveUp) {
  for (;;) {
    ssize_t n = retry([&] { return ::tee(in, dest.fd(), kRelayChunk, 0); });
    if (n == 0) return {};
    if (n < 0) {
      // EPIPE comes with the broken-pipe signal, as for a write. EAGAIN
      // means dest was made non-blocking meanwhile, when tee no longer
      // waits for the job: writing tells whether dest is full.
      if (errno != EAGAIN && !refused(errno)) return dest.fail(errno);
      gaveUp = true;
      return {};
    }
    // Passed on first; a chunk that fails to pass is never captured.
    if (Error err = buf.take(in, static_cast<size_t>(n))) return err;
  }
}

// Passes what in yields on along r inside the kernel until its end or an
// error. Sets gaveUp, with every byte taken from in until then passed on
// and captured, when the kernel refuses to go on that way.
Error moveAll(int in, const Route& r, bool& gaveUp) {
  // The more the job may put in its pipe before it waits, the less often
  // it and the relay take turns where they share a processor, and each
  // turn cost more than moving its bytes. The relay still wakes at the
  // job's first byte. Past what the system lets this user have, the pipe
  // keeps the size it has.
  (void)::fcntl(in, F_SETPIPE_SZ, kJobPipeSize);
  if (r.buf == nullptr) {
    for (;;) {
      ssize_t k = retry([&] {
        return ::splice(in, nullptr, r.dest->fd(), nullptr, kRelayChunk, 0);
      });
      if (k > 0) continue;
      if (k == 0) return {};
      if (!refused(errno)) return r.dest->fail(errno);
      gaveUp = true;
      return {};
    }
  }

  Route to = r;
  Kind kind = r.dest != nullptr ? kindOf(r.dest->fd()) : Kind::kOther;
  if (kind == Kind::kNull) to.dest = nullptr;
  // Unless tee(2) passes chunks on, a pipe of the relay's own holds each
  // one for the capture buffer until it has been passed on. For /dev/null
  // too: the capture buffer's pipe never blocks, so that a full one is
  // trimmed rather than waited on, and splice(2) between two pipes waits
  // for neither when one of them does not block; waiting for the job takes
  // a call of its own.
  Fd held, hold;
  if (kind != Kind::kPipe) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
      gaveUp = true;
      return {};
    }
    held.reset(p[0]);
    hold.reset(p[1]);
  }
  if (!r.buf->holdInPipe()) {
    gaveUp = true;
    return {};
  }
  Error err = kind == Kind::kPipe
                  ? teeChunks(in, *r.dest, *r.buf, gaveUp)
                  : moveChunks(in, to, hold.get(), held.get(), gaveUp);
  // The last relay to end closes the capture buffer's pipe: no pipe
  // outlives the relays.
  Error back = r.buf->letGo();
  return err ? err : back;
}

}  // namespace

Error relay(Fd fd, Sink* sink) {
  if (inKernel.load(std::memory_order_relaxed)) {
    if (std::optional<Route> r = routeOf(sink)) {
      bool gaveUp = false;
      Error err = moveAll(fd.get(), *r, gaveUp);
      if (err || !gaveUp) return err;
    }
  }
  return copyAll(fd.get(), sink);
}

void moveInKernel(bool on) { inKernel.store(on, std::memory_order_relaxed); }

}  // namespace ping
