// Starting a command: its errors, environment, streams and descriptors.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "ping/ping.h"
#include "ping/run/run.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace ping {
namespace {

namespace fs = std::filesystem;

// Each case runs twice: the first start marks the command started even though it fails, so the
// second must report "exec: already started" instead of trying again, and the descriptor count
// must be back at its baseline after each.
TEST_F(ProgramTree, StartErrors) {
  // Mode 0644 leaves no execute bit, so execve fails with EACCES even though the file has an
  // interpreter line.
  std::string noexec = file("noexec", "#!/bin/sh\n", 0644);
  // Executable but with no "#!" line, so execve itself rejects it with ENOEXEC; nothing falls back
  // to running it through a shell.
  std::string script = file("script", "echo hi\n", 0755);
  // The "not found" case expects this command's own lookup error text, whatever that text is.
  Cmd missing = Command("kv-surely-missing", {});
  const struct {
    const char* name;
    Cmd cmd;
    std::string want;
    int errnum;  // 0: no system error
  } cases[] = {
      {"no such file", Command(dir_ + "/nope", {}),
       "fork/exec " + dir_ + "/nope: no such file or directory", ENOENT},
      {"no permission", Command(noexec, {}),
       "fork/exec " + noexec + ": permission denied", EACCES},
      {"directory", Command(dir_, {}),
       "fork/exec " + dir_ + ": permission denied", EACCES},
      {"no interpreter line", Command(script, {}),
       "fork/exec " + script + ": exec format error", ENOEXEC},
      {"too long", Command("/bin/true", {std::string(200000, 'x')}),
       "fork/exec /bin/true: argument list too long", E2BIG},
      {"empty", Command("", {}), "exec: no command", 0},
      {"not found", missing, missing.lookupErr().message(), 0},
  };
  // Taken once before any case, so every pipe and /dev/null descriptor opened by a failed start
  // must be closed by the time it returns.
  size_t before = openFdsNow().size();
  // Each case is copied because runCmd needs a mutable Cmd, and the const table cannot be started.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    Error err = runCmd(&c.cmd);
    EXPECT_EQ(err.message(), c.want);
    if (c.errnum) {
      EXPECT_EQ(SysErrno(err), c.errnum);
    }
    EXPECT_TRUE(c.cmd.started());
    // No process was waited for, so the wait status stays zero.
    EXPECT_FALSE(c.cmd.ws());
    EXPECT_EQ(runCmd(&c.cmd).message(), "exec: already started");
    EXPECT_EQ(openFdsNow().size(), before);
  }
  // A fresh copy is not yet started, so it reaches the lookup check and must return the stored
  // error object, compared with ==, not merely its text.
  Cmd again = missing;
  EXPECT_EQ(runCmd(&again), missing.lookupErr());  // the stored error itself
}

TEST_F(ProgramTree, EnvironmentKeepsFirstOccurrences) {
  // A duplicate name A, an entry of zero length and an entry with an empty value D=; only the
  // later A and the empty entry are dropped.
  char a1[] = "A=1", b[] = "B=2", a2[] = "A=3", empty[] = "", d[] = "D=";
  char* env[] = {a1, b, a2, empty, d, nullptr};
  auto out = std::make_shared<TestSink>();
  Cmd cmd = Command("/usr/bin/env", {});
  cmd.stdout_ = out;
  char** saved = environ;
  environ = env;
  Error err = runCmd(&cmd);
  // Put back before any check, so the rest of the test process sees its real environment.
  environ = saved;
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(out->data, "A=1\nB=2\nD=\n");
}

TEST_F(ProgramTree, StreamsGoWhereTheDescriptionSays) {
  // Writes a and c to stdout and b to stderr, so separate sinks and a shared sink give different
  // results.
  const char* script = "echo a; echo b >&2; echo c";
  {
    SCOPED_TRACE("two sinks");
    auto out = std::make_shared<TestSink>(), err = std::make_shared<TestSink>();
    Cmd cmd = Command("/bin/sh", {"-c", script});
    cmd.stdout_ = out;
    cmd.stderr_ = err;
    EXPECT_FALSE(runCmd(&cmd));
    EXPECT_EQ(out->data, "a\nc\n");
    EXPECT_EQ(err->data, "b\n");
  }
  {
    SCOPED_TRACE("one sink: one pipe, so the order holds");
    auto both = std::make_shared<TestSink>();
    Cmd cmd = Command("/bin/sh", {"-c", script});
    // The same pointer in both fields makes startCmd use one pipe, so b stays between a and c.
    cmd.stdout_ = cmd.stderr_ = both;
    EXPECT_FALSE(runCmd(&cmd));
    EXPECT_EQ(both->data, "a\nb\nc\n");
  }
}

TEST_F(ProgramTree, StandardInput) {
  int p[2];
  // Non-blocking with all input already written, so the later check shows startCmd cleared
  // O_NONBLOCK on the shared open file.
  ASSERT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
  Fd r(p[0]), w(p[1]);
  ASSERT_EQ(::write(w.get(), "hello", 5), 5);
  // Closing the only write end lets cat see end of input after the five bytes.
  w.reset();
  const struct {
    const char* name;
    int fd;
    const char* want;
  } cases[] = {
      {"a non-blocking pipe", r.get(), "hello"},
      {"unset", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = std::make_shared<TestSink>();
    Cmd cmd = Command("/bin/cat", {});
    cmd.stdinFd = c.fd;
    cmd.stdout_ = out;
    Error err = runCmd(&cmd);
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(out->data, c.want);
  }
  // The flag lives on the open file description, so clearing it for the command shows through the
  // test's own descriptor.
  EXPECT_EQ(::fcntl(r.get(), F_GETFL) & O_NONBLOCK, 0);

  // A command given no input gets /dev/null as descriptor 0, which readlink resolves.
  auto out = std::make_shared<TestSink>();
  Cmd cmd = Command("/bin/readlink", {"/proc/self/fd/0"});
  cmd.stdout_ = out;
  EXPECT_FALSE(runCmd(&cmd));
  EXPECT_EQ(out->data, "/dev/null\n");
}

TEST_F(ProgramTree, KeepsItsOwnDescriptorsFromTheCommand) {
  // What the command may see: 0 to 2, whatever this process inherited
  // without close-on-exec, and the directory ls reads.
  std::set<int> want = {0, 1, 2};
  // Every descriptor the test holds without close-on-exec is expected in the command; those with
  // it, including the read ends of the pipes, must not appear.
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(e.path().filename());
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) want.insert(fd);
  }
  // ls opens /proc/self/fd at the lowest number free in the command, which is the lowest not
  // already expected.
  int own = 3;
  while (want.count(own)) own++;
  want.insert(own);

  auto out = std::make_shared<TestSink>();
  Cmd cmd = Command("/bin/ls", {"/proc/self/fd"});
  cmd.stdout_ = out;
  // A separate stderr sink forces a second pipe, whose read end must stay out of the command as
  // well.
  cmd.stderr_ = std::make_shared<TestSink>();  // a second pipe
  EXPECT_FALSE(runCmd(&cmd));
  std::set<int> got;
  std::istringstream in(out->data);
  for (int fd; in >> fd;) got.insert(fd);
  EXPECT_EQ(got, want);
}

// The Sig* lines of a /proc status file, as "SigBlk: <hex mask>".
std::map<std::string, std::string> sigLines(std::string_view status) {
  std::map<std::string, std::string> out;
  std::istringstream in{std::string(status)};
  for (std::string line; std::getline(in, line);) {
    // A line without a colon keeps the whole line as its key, which never matches the three names.
    size_t colon = line.find(':');
    std::string key = line.substr(0, colon);
    if (key == "SigBlk" || key == "SigIgn" || key == "SigCgt")
      out[key] = line.substr(line.find_first_not_of(" \t", colon + 1));
  }
  return out;
}

// The command starts with the caller's mask and ignored signals, and with
// no handler: a caught signal is back at its default. The caller's own
// handlers and mask stay as they were.
TEST_F(ProgramTree, StartsWithTheCallersSignalState) {
  // SIGUSR1 gets a real handler and SIGUSR2 is ignored: the command must show the first as not
  // caught and the second still ignored.
  struct sigaction caught = {}, ignored = {}, oldUsr1, oldUsr2;
  caught.sa_handler = [](int) {};
  ignored.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGUSR1, &caught, &oldUsr1), 0);
  ASSERT_EQ(::sigaction(SIGUSR2, &ignored, &oldUsr2), 0);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGWINCH);
  sigaddset(&block, 40);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &oldMask), 0);

  std::string own;
  // Read from the thread's own status, since the blocked mask is per thread, before the start, for
  // comparison with the command's.
  Error readErr = readFile("/proc/thread-self/status", own);
  auto out = std::make_shared<TestSink>();
  Cmd cmd = Command("/bin/cat", {"/proc/self/status"});
  cmd.stdout_ = out;
  Error err = runCmd(&cmd);
  // The caller keeps its own: the command's start changed only its copy.
  struct sigaction usr1After;
  sigset_t maskAfter;
  ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &usr1After), 0);
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter), 0);

  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGUSR2, &oldUsr2, nullptr);
  ::sigaction(SIGUSR1, &oldUsr1, nullptr);
  // Signal state was put back just above, before any ASSERT here can return, so a failure leaves
  // other tests the handlers and mask they expect.
  ASSERT_FALSE(readErr) << readErr.message();
  ASSERT_FALSE(err) << err.message();
  std::map<std::string, std::string> want = sigLines(own);
  // The command must match the caller on blocked and ignored signals and catch none at all.
  want["SigCgt"] = "0000000000000000";
  EXPECT_EQ(sigLines(out->data), want);
  EXPECT_EQ(usr1After.sa_handler, caught.sa_handler);
  EXPECT_TRUE(sigismember(&maskAfter, SIGWINCH) && sigismember(&maskAfter, 40));
}

}  // namespace
}  // namespace ping
