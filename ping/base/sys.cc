#include "ping/base/sys.h"

#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/resource.h>

#include <cctype>
#include <ctime>

#include "ping/base/text.h"

namespace ping {

Error writeAll(int fd, std::string_view p, std::string_view op,
               size_t* written) {
  size_t n = 0;
  Error err;
  while (n < p.size()) {
    ssize_t k = retry([&] { return ::write(fd, p.data() + n, p.size() - n); });
    if (k < 0) {
      err = Error::Sys(op, errno);
      break;
    }
    n += static_cast<size_t>(k);
  }
  if (written != nullptr) *written = n;
  return err;
}

Error readAll(int fd, std::string& out, std::string_view op) {
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = retry([&] { return ::read(fd, buf, sizeof buf); });
    if (n < 0) return Error::Sys(op, errno);
    if (n == 0) return {};
    out.append(buf, static_cast<size_t>(n));
  }
}

Error readFile(const std::string& path, std::string& out) {
  Fd fd(retry([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) return Error::Sys("open " + path, errno);
  return readAll(fd.get(), out, "read " + path);
}

void probeFds(std::set<int>& out) {
  out.clear();
  rlimit lim{};
  rlim_t n = kProbeFdsMax;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < n)
    n = lim.rlim_cur;
  for (rlim_t fd = 0; fd < n; fd++)
    if (::fcntl(static_cast<int>(fd), F_GETFD) >= 0)
      out.insert(static_cast<int>(fd));
}

Error openFds(std::set<int>& out) {
  out.clear();
  Dir d(::opendir("/proc/self/fd"));
  if (!d && errno == ENOENT) {
    probeFds(out);
    return {};
  }
  if (!d) return Error::Sys("opendir /proc/self/fd", errno);
  while (dirent* e = ::readdir(d.get())) {
    uint64_t fd;
    if (!parseUint(e->d_name, INT32_MAX, fd)) out.insert(static_cast<int>(fd));
  }
  // The listing's own descriptor is gone once closed, and its number is free
  // for the next descriptor anyone opens.
  out.erase(::dirfd(d.get()));
  return {};
}

uint64_t randomNumber() {
  uint64_t n = 0;
  // Eight bytes come whole or not at all; a kernel before 3.17 has no such
  // call, and then the time and process id have to do.
  if (retry([&] { return ::getrandom(&n, sizeof n, 0); }) !=
      static_cast<ssize_t>(sizeof n)) {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    n = static_cast<uint64_t>(t.tv_nsec) * 0x9e3779b97f4a7c15u ^
        static_cast<uint64_t>(::getpid());
  }
  return n;
}

std::string sysErrorText(int errnum) {
  // strerrordesc_np, unlike strerror, says when a number is unknown and
  // never depends on the locale.
  const char* desc = strerrordesc_np(errnum);
  if (desc == nullptr) return "errno " + std::to_string(errnum);
  return lowerFirst(desc);
}

}  // namespace ping
