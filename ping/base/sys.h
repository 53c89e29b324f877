// System calls, one way: owned descriptors, retry on EINTR, write-all and
// read-all, and the text of a system error.
//
// The policy, once: every call that can fail with EINTR goes through retry().
// The tool installs its handlers with SA_RESTART, but a program using the
// library may not, and some calls (poll, for one) never restart. close() is
// the exception: see Fd::reset. Every failure becomes an Error that names the
// call, "fcntl: bad file descriptor", through Error::Sys.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "ping/base/deleter.h"
#include "ping/error.h"

namespace ping {

// Calls f until it returns something other than -1 with errno EINTR.
template <typename F>
auto retry(F f) -> decltype(f()) {
  decltype(f()) r;
  do r = f();
  while (r == -1 && errno == EINTR);
  return r;
}

// Closes its descriptor when destroyed. Move-only; -1 means none.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }

  // close(2) is not retried on EINTR: on Linux the descriptor is gone
  // whatever it returns, and a retry could close someone else's.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// An open directory stream (glibc opens it close-on-exec).
using Dir = Owned<DIR, ::closedir>;

// Writes all of p to fd, carrying on after partial writes. The error names
// op ("write /dev/stdout: ..."); written, when given, counts what went out.
Error writeAll(int fd, std::string_view p, std::string_view op,
               size_t* written = nullptr);

// Reads fd to its end into out (replacing what it held).
Error readAll(int fd, std::string& out, std::string_view op = "read");

// The whole file at path; the error names the failed call and the path.
Error readFile(const std::string& path, std::string& out);

// The descriptors this process has open, by number. Without /proc (an
// empty root) it falls back on probeFds.
Error openFds(std::set<int>& out);

// The open descriptors found by trying each number below the limit of open
// files (at most kProbeFdsMax): slower than listing /proc, but needs nothing.
inline constexpr unsigned kProbeFdsMax = 1 << 20;
void probeFds(std::set<int>& out);

// A number from the kernel's random source: for what a stranger must not
// guess (a DNS query's id) or what should differ between processes. Waits
// only in the first moments of a boot, until the kernel has gathered its
// first entropy.
uint64_t randomNumber();

// "permission denied": the system's message with its first letter in lower
// case; "errno N" for a number the system does not know.
std::string sysErrorText(int errnum);

}  // namespace ping
