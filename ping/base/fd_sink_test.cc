/*
 * Tests descriptor sinks against a full device and against signals that interrupt writes. Standard
 * descriptors are swapped for /dev/full and restored after each write.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "ping/base/sys.h"
#include "ping/ping.h"

namespace ping {
namespace {

TEST(StdSinks, NameTheirStreamInErrors) {
  const struct {
    int fd;
    std::shared_ptr<Sink> (*make)();
    const char* want;
  } cases[] = {
      {1, StdoutSink, "write /dev/stdout: no space left on device"},
      {2, StderrSink, "write /dev/stderr: no space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Every write to /dev/full fails with ENOSPC.
    Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    // Keeps the real stream so it can be put back after the write.
    Fd saved(::dup(c.fd));
    ::dup2(full.get(), c.fd);
    // Starting at 99 shows that a failed Write sets n to 0.
    size_t n = 99;
    Error err = c.make()->Write("hello", n);
    ::dup2(saved.get(), c.fd);
    EXPECT_EQ(err.message(), c.want);
    EXPECT_EQ(SysErrno(err), ENOSPC);
    EXPECT_EQ(n, 0u);
  }
}

// Does nothing; its only effect is to interrupt the writer's system call.
void noop(int) {}

// Signals without SA_RESTART cut a large pipe write short (or fail it with
// EINTR before any byte); the sink must carry on until every byte is out.
TEST(FdSink, FinishesWritesThatSignalsCutShort) {
  // sa_flags stays zero, so SA_RESTART is off and interrupted writes return early.
  struct sigaction sa = {}, old;
  sa.sa_handler = noop;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);

  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  Fd r(p[0]), w(p[1]);
  // Far more than a pipe holds, so the write blocks and signals land part way through.
  std::string data(4 << 20, '\0');
  for (size_t i = 0; i < data.size(); i++)
    data[i] = static_cast<char>(i * 131 % 251);

  Error err;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    size_t n = 0;
    err = FdSink(w.get(), "/dev/stdout")->Write(data, n);
    EXPECT_EQ(n, data.size());
    done = true;
  });
  std::string got;
  char b[8192];
  while (got.size() < data.size()) {
    // Keeps signalling the writer while it runs and stops once it reports done.
    if (!done) ::pthread_kill(writer.native_handle(), SIGUSR1);
    ssize_t n = ::read(r.get(), b, sizeof b);
    // A read cut short by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    got.append(b, static_cast<size_t>(n));
  }
  writer.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_FALSE(err) << err.message();
  // A byte-for-byte comparison catches lost, repeated or reordered chunks.
  EXPECT_TRUE(got == data);
}

}  // namespace
}  // namespace ping
