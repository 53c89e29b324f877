// What another program sees: this file includes the public header alone and
// calls every function it declares.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "ping/ping.h"

namespace {

// Nothing listens on port 1 of loopback: every report fails at once.
const char kDeadUrl[] = "http://127.0.0.1:1/p";

class Bytes : public ping::Source {
 public:
  ping::Error Read(std::span<char> dst, size_t& n) override {
    n = done_ ? 0 : 1;
    if (n) dst[0] = 'x';
    done_ = true;
    return {};
  }

 private:
  bool done_ = false;
};

class Keep : public ping::Sink {
 public:
  ping::Error Write(std::string_view p, size_t& n) override {
    data += p;
    n = p.size();
    return {};
  }
  std::string data;
};

TEST(PublicApi, Errors) {
  ping::Error cause = ping::Error::Sys("open x", ENOENT);
  ping::Error err = ping::Mark(ping::PingError, cause);
  EXPECT_EQ(err.message(), "ping: open x: no such file or directory");
  EXPECT_TRUE(ping::Is(err, ping::PingError));
  EXPECT_EQ(ping::SysErrno(err), ENOENT);
  EXPECT_EQ(ping::Error::New("n").causes().size(), 0u);
}

TEST(PublicApi, ReportsFailWithTheirKind) {
  ping::SetTimeout(std::chrono::seconds(5));
  Bytes body1, body2;
  ping::StringSource body3("abc");
  for (ping::Error err :
       {ping::Ping(kDeadUrl), ping::Ping(kDeadUrl, &body1),
        ping::Start(kDeadUrl), ping::Failure(kDeadUrl, &body2),
        ping::Exit(kDeadUrl, 3, &body3)}) {
    EXPECT_TRUE(ping::Is(err, ping::PingError)) << err.message();
    EXPECT_NE(err.message().find("connection refused"), std::string::npos)
        << err.message();
  }
}

TEST(PublicApi, RunsACommandWithItsStreams) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  auto out = std::make_shared<Keep>();
  ping::Cmd cmd = ping::Command("sh", {"-c", "echo out; echo err >&2; exit 3"});
  cmd.stdout_ = out;
  cmd.stderr_ = ping::FdSink(p[1], "pipe");
  ping::ErrorChannel errCh(2);
  ping::Error err = ping::Run(kDeadUrl, &cmd, &errCh);
  ::close(p[1]);
  char buf[16] = {};
  EXPECT_EQ(::read(p[0], buf, sizeof buf), 4);
  ::close(p[0]);
  EXPECT_EQ(std::string(buf), "err\n");
  EXPECT_EQ(out->data, "out\n");
  EXPECT_EQ(err.message(), "exit status 3");
  EXPECT_EQ(ping::WaitStatus(err), 3 << 8);
  EXPECT_TRUE(ping::Is(errCh.Receive(), ping::PingError));  // start
  EXPECT_TRUE(ping::Is(errCh.Receive(), ping::PingError));  // exit
  EXPECT_EQ(errCh.TryReceive(), std::nullopt);
  ping::Error a = ping::Error::New("a");
  EXPECT_TRUE(errCh.TryPut(a));
  EXPECT_TRUE(errCh.TryPut(ping::Error::New("b")));
  EXPECT_FALSE(errCh.TryPut(ping::Error::New("c")));  // full: dropped
  EXPECT_EQ(errCh.TryReceive(), a);
  EXPECT_TRUE(cmd.started());
  EXPECT_EQ(cmd.ws(), 3 << 8);
  EXPECT_EQ(cmd.path().substr(cmd.path().rfind('/')), "/sh");

  ping::Cmd missing = ping::Command("kv-no-such-program", {});
  EXPECT_TRUE(ping::Is(missing.lookupErr(), ping::NotFoundError));
  EXPECT_FALSE(ping::Is(missing.lookupErr(), ping::RelativePathError));
  EXPECT_NE(ping::StdoutSink(), nullptr);
  EXPECT_NE(ping::StderrSink(), nullptr);
}

std::string drain(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, n);
  ::close(fd);
  return s;
}

// What kelvane does: the command reads this process's standard input and
// writes to its standard output and error, where the warning lines go too.
TEST(PublicApi, PassesThisProcessesStreamsThrough) {
  int in[2], out[2], err[2], saved[3];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  ASSERT_EQ(::write(in[1], "in\n", 3), 3);
  ::close(in[1]);
  for (int fd = 0; fd < 3; fd++) saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  // Until the streams are back, a failed ASSERT would leave them on pipes.
  ::dup2(in[0], 0);
  ::dup2(out[1], 1);
  ::dup2(err[1], 2);
  for (int fd : {in[0], out[1], err[1]}) ::close(fd);

  ping::SetLogPrefix("api: ");
  ping::Cmd cmd = ping::Command("sh", {"-c", "cat; echo err >&2"});
  cmd.PassThrough();
  ping::Error runErr = ping::Run(kDeadUrl, &cmd, nullptr);
  for (int fd = 0; fd < 3; fd++) {
    ::dup2(saved[fd], fd);
    ::close(saved[fd]);
  }

  EXPECT_FALSE(runErr) << runErr.message();
  EXPECT_EQ(drain(out[0]), "in\n");
  // A warning for each failed report: one before the command's output and
  // one after it.
  std::string got = drain(err[0]);
  const std::string warning = "api: warning: ping: ";
  size_t mid = got.find("\nerr\n");
  ASSERT_NE(mid, std::string::npos) << got;
  EXPECT_EQ(got.compare(0, warning.size(), warning), 0) << got;
  EXPECT_EQ(got.compare(mid + 5, warning.size(), warning), 0) << got;
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 3) << got;
}

}  // namespace
