/*
 * Tests for runCmd, relay's error handling, sendErr and Run, driven by real shell commands and by
 * a report URL that always fails. LogTest points the library's warning log at a non-blocking pipe
 * for each test, so that logged() returns what was written so far without waiting. Sinks come from
 * the test support: TestSink collects bytes or fails on demand, and CaptureBuffer keeps the tail
 * of what a run printed. Each fixture is instantiated both ways, so every test runs with bytes
 * moved inside the kernel and with bytes read and written.
 */
#include "ping/run/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "ping/base/sys.h"
#include "ping/ping.h"
#include "ping/report/library.h"
#include "ping/run/capture.h"
#include "ping/run/relay.h"
#include "tests/support/both_ways.h"
#include "tests/support/test_support.h"

namespace ping {
namespace {

// Nothing listens on port 1 of loopback: every report fails at once.
const char kDeadUrl[] = "http://127.0.0.1:1";

// The warning log goes to a pipe for the test's lifetime.
class LogTest : public BothWays {
 protected:
  void SetUp() override {
    BothWays::SetUp();
    int p[2];
    // Non-blocking, so that logged() stops with a failed read once the pipe is empty instead of
    // waiting for more.
    ASSERT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    r_.reset(p[0]);
    w_.reset(p[1]);
    Library::get().log().setPrefix("kelvane: ");
    Library::get().log().setFd(w_.get());
  }
  void TearDown() override {
    // Back to standard error before the pipe's ends close with the fixture.
    Library::get().log().setFd(2);
    BothWays::TearDown();
  }
  std::string logged() {
    std::string s;
    char b[4096];
    ssize_t n;
    while ((n = ::read(r_.get(), b, sizeof b)) > 0)
      s.append(b, static_cast<size_t>(n));
    return s;
  }
  Fd r_, w_;
};

INSTANTIATE_BOTH_WAYS(LogTest);

class Relay : public BothWays {};
INSTANTIATE_BOTH_WAYS(Relay);
class RunCmd : public BothWays {};
INSTANTIATE_BOTH_WAYS(RunCmd);

std::string contents(const std::shared_ptr<Sink>& s) {
  auto* buf = dynamic_cast<CaptureBuffer*>(s.get());
  // A placeholder instead of a null dereference, so that a sink of the wrong type shows up in the
  // failure message.
  return buf ? buf->kept() : "(not a capture buffer)";
}

TEST_P(Relay, StopsAtTheFirstFault) {
  const struct {
    const char* name;
    Error fail;
    size_t take;
    const char* want;
  } cases[] = {
      {"failing sink", Error::New("boom"), SIZE_MAX, "boom"},
      {"short sink", Error(), 2, "short write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    Fd w(p[1]);
    ASSERT_EQ(::write(w.get(), "abc", 3), 3);
    TestSink sink;
    sink.fail = c.fail;
    sink.take = c.take;
    EXPECT_EQ(relay(Fd(p[0]), &sink).message(), c.want);
    // The read end is gone: the writer now meets a broken pipe.
    EXPECT_EQ(::fcntl(p[0], F_GETFD), -1);
  }
}

TEST_P(RunCmd, ErrorOrder) {
  const struct {
    std::vector<std::string> argv;
    const char* want;
  } cases[] = {
      // Exit 0: the relay's error is the run's error.
      {{"/bin/sh", "-c", "echo hi"}, "boom"},
      // Any other end wins over the relay's error.
      {{"/bin/sh", "-c", "echo hi; exit 4"}, "exit status 4"},
      // The relay closed its pipe, so a writer that goes on is killed.
      {{"/usr/bin/yes"}, "signal: broken pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    auto sink = std::make_shared<TestSink>();
    sink->fail = Error::New("boom");
    Cmd cmd = Command(c.argv[0], {c.argv.begin() + 1, c.argv.end()});
    cmd.stdout_ = sink;
    EXPECT_EQ(runCmd(&cmd).message(), c.want);
  }
}

TEST_P(RunCmd, WaitsForEveryHolderOfThePipes) {
  auto out = std::make_shared<TestSink>();
  Cmd cmd =
      Command("/bin/sh", {"-c", "(sleep 0.3; echo late) & echo early; exit 5"});
  cmd.stdout_ = out;
  // The shell exits at once, but its background child keeps stdout open; runCmd joins the relays
  // only after the wait, so "late" still arrives.
  EXPECT_EQ(runCmd(&cmd).message(), "exit status 5");
  EXPECT_EQ(out->data, "early\nlate\n");
}

TEST_P(RunCmd, NoPipeOutlivesTheRelays) {
  Fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  auto buf = std::make_shared<CaptureBuffer>();
  auto tee = [&] {
    return std::make_shared<Tee>(std::vector<std::shared_ptr<Sink>>{
        FdSink(null.get(), "/dev/null"), buf});
  };
  Cmd cmd = Command("/bin/sh", {"-c", "echo out; echo err >&2"});
  cmd.stdout_ = tee();
  cmd.stderr_ = tee();
  std::set<int> before = openFdsNow();
  EXPECT_FALSE(runCmd(&cmd));
  // Every descriptor made for the run (the command's pipes, the relays' and the capture buffer's)
  // is closed once runCmd returns.
  EXPECT_EQ(openFdsNow(), before);
  std::string got = buf->kept();
  // Two relays on two threads: the two lines can reach the shared buffer in either order.
  EXPECT_TRUE(got == "out\nerr\n" || got == "err\nout\n") << got;
}

TEST_P(LogTest, SendErr) {
  sendErr(nullptr, Error());
  sendErr(nullptr, Error::New("ping: boom"));
  ErrorChannel ch(1);
  Error queued = Error::New("queued"), dropped = Error::New("dropped");
  sendErr(&ch, queued);
  // Capacity one and nobody receiving: the second offer is dropped without waiting.
  sendErr(&ch, dropped);
  EXPECT_EQ(ch.Receive(), queued);
  EXPECT_EQ(logged(), "kelvane: warning: ping: boom\n");
}

TEST_P(LogTest, RunWithoutDescription) {
  ErrorChannel ch(4);
  EXPECT_EQ(ping::Run(kDeadUrl, nullptr, &ch).message(),
            "run: program not defined");
  EXPECT_EQ(ping::Run(kDeadUrl, nullptr, nullptr).message(),
            "run: program not defined");
  EXPECT_TRUE(ch.TryPut(Error::New("x")));
  EXPECT_TRUE(ch.TryPut(Error::New("x")));
  EXPECT_TRUE(ch.TryPut(Error::New("x")));
  // A null cmd returns before the start report, so all four slots are still free.
  EXPECT_TRUE(ch.TryPut(Error::New("x")));  // nothing was sent before
  EXPECT_EQ(logged(), "");
}

TEST_P(LogTest, ReportErrorsGoToTheChannel) {
  // Capacity one and no receiver: the start report's error is queued, the
  // final report's is dropped, and nothing is logged.
  ErrorChannel ch(1);
  Cmd cmd = Command("/bin/sh", {"-c", "exit 3"});
  EXPECT_EQ(ping::Run(kDeadUrl, &cmd, &ch).message(), "exit status 3");
  Error first = ch.Receive();
  EXPECT_TRUE(Is(first, PingError)) << first.message();
  EXPECT_NE(first.message().find("/start"), std::string::npos)
      << first.message();
  Error probe = Error::New("probe");
  EXPECT_TRUE(ch.TryPut(probe));
  EXPECT_EQ(ch.Receive(), probe);
  EXPECT_EQ(logged(), "");

  (void)ping::Run(kDeadUrl, &cmd, nullptr);
  std::string lines = logged();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
  EXPECT_EQ(lines.rfind("kelvane: warning: ping: ", 0), 0u) << lines;
}

TEST_P(LogTest, CaptureWhenStreamsAreUnset) {
  // Both streams unset: one pipe, and only the capture buffer gets it, in
  // the order the command wrote.
  ErrorChannel ch(2);
  Cmd cmd = Command("/bin/sh", {"-c", "echo a; echo b >&2; printf c"});
  EXPECT_FALSE(ping::Run(kDeadUrl, &cmd, &ch));
  // With neither stream set, both get the same capture buffer, and so one pipe keeps the command's
  // order.
  EXPECT_EQ(cmd.stdout_, cmd.stderr_);
  EXPECT_EQ(contents(cmd.stdout_), "a\nb\nc");
}

TEST_P(LogTest, FailureLineFollowsTheLastByte) {
  ErrorChannel ch(2);
  auto out = std::make_shared<TestSink>();
  out->fail = Error::New("write /dev/stdout: boom");
  auto err = std::make_shared<TestSink>();
  Cmd cmd = Command("/bin/sh", {"-c", "printf partial >&2; echo x"});
  cmd.stdout_ = out;
  cmd.stderr_ = err;
  // The command exits 0, so the relay's error is the run's error; it is no wait status, so Run
  // appends the failure line.
  EXPECT_EQ(ping::Run(kDeadUrl, &cmd, &ch).message(),
            "write /dev/stdout: boom");
  EXPECT_EQ(err->data, "partial");
  auto* tee = dynamic_cast<Tee*>(cmd.stderr_.get());
  ASSERT_NE(tee, nullptr);
  ASSERT_EQ(tee->members().size(), 2u);
  EXPECT_EQ(tee->members()[0], err);
  // The stdout chunk that fails at out never reaches the capture buffer, so "x" is missing and the
  // error line directly follows "partial".
  EXPECT_EQ(contents(tee->members()[1]),
            "partialerror: write /dev/stdout: boom");
}

TEST_P(LogTest, SecondRunFailsToStart) {
  ErrorChannel ch(4);
  auto out = std::make_shared<TestSink>();
  Cmd cmd = Command("/bin/echo", {"once"});
  cmd.stdout_ = out;
  EXPECT_FALSE(ping::Run(kDeadUrl, &cmd, &ch));
  auto first = cmd.stdout_;
  // The second start fails, so out gets nothing more and the second buffer holds only the failure
  // line.
  EXPECT_EQ(ping::Run(kDeadUrl, &cmd, &ch).message(), "exec: already started");
  EXPECT_EQ(out->data, "once\n");
  // Tees never nest: the caller's sink, then each run's capture buffer.
  auto* tee = dynamic_cast<Tee*>(cmd.stdout_.get());
  ASSERT_NE(tee, nullptr);
  ASSERT_EQ(tee->members().size(), 3u);
  EXPECT_EQ(tee->members()[0], out);
  EXPECT_EQ(contents(tee->members()[2]), "error: exec: already started");
}

}  // namespace
}  // namespace ping
