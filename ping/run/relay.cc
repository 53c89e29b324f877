#include "ping/run/relay.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>
#include <vector>

#include "ping/base/fd_sink.h"
#include "ping/run/capture.h"

namespace ping {
namespace {

std::atomic<bool> inKernel{true};

// Where a relay's bytes go when they can stay in the kernel: a descriptor,
// the capture buffer, or both, in that order.
struct Route {
  FdSinkImpl* dest = nullptr;
  CaptureBuffer* buf = nullptr;
};

std::optional<Route> routeOf(Sink* sink) {
  std::vector<Sink*> members;
  if (auto* tee = dynamic_cast<Tee*>(sink)) {
    for (const auto& m : tee->members()) members.push_back(m.get());
  } else if (sink != nullptr) {
    members.push_back(sink);
  }
  Route r;
  size_t i = 0;
  if (i < members.size() && (r.dest = dynamic_cast<FdSinkImpl*>(members[i])))
    i++;
  if (i < members.size() && (r.buf = dynamic_cast<CaptureBuffer*>(members[i])))
    i++;
  if (i == 0 || i < members.size()) return std::nullopt;
  return r;
}

// The kernel refusing to splice or tee between these two descriptors rather
// than a failed write: EINVAL for a destination that takes no spliced bytes
// or was opened to append, ENOSYS or EPERM where a sandbox forbids the
// calls. Writing then tells whether the destination itself fails.
bool refused(int errnum) {
  return errnum == EINVAL || errnum == ENOSYS || errnum == EPERM;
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

// Passes what in yields on along r inside the kernel until its end or an
// error. Sets gaveUp, with every byte taken from in until then passed on
// and captured, when the kernel refuses to go on that way.
Error moveAll(int in, const Route& r, bool& gaveUp) {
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

  // A pipe of the relay's own holds each chunk for the capture buffer
  // until the chunk has been passed on.
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    gaveUp = true;
    return {};
  }
  Fd held(p[0]), hold(p[1]);
  if (!r.buf->holdInPipe()) {
    gaveUp = true;
    return {};
  }
  Error err = moveChunks(in, r, hold.get(), held.get(), gaveUp);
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
