/*
 * Tests Command's PATH lookup and the starting, waiting, exit texts, streams and descriptor
 * handling seen through runCmd, using small programs written into a temporary directory. The
 * CmdTest fixture makes that directory in SetUp and restores PATH and the working directory in
 * TearDown, so a test may change both freely. Tests that swap environ restore it right after the
 * one call that reads it, since the swapped array points at locals. Counts of /proc/self/fd check
 * that a failed start leaves no descriptor open.
 */
#include "ping/cmd.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "ping/run.h"

extern char** environ;

namespace ping {
namespace {

namespace fs = std::filesystem;

// Keeps everything written to it.
struct StringSink : Sink {
  // Takes the whole of p and reports it all written, so a relay never sees a short write; the lock
  // serializes any writers sharing this sink.
  Error Write(std::string_view p, size_t& n) override {
    std::lock_guard<std::mutex> lock(mu);
    data += p;
    n = p.size();
    return {};
  }
  std::mutex mu;
  std::string data;
};

// A temporary tree of programs; restores PATH and the current directory.
class CmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so tmpl names the created directory afterwards.
    char tmpl[] = "/tmp/kvcmdXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // PATH may be unset; oldPath_ then stays nullopt and TearDown unsets it rather than setting it
    // empty.
    if (const char* p = ::getenv("PATH")) oldPath_ = p;
    oldCwd_ = fs::current_path();
  }
  void TearDown() override {
    // The working directory goes back first, since tests move into dir_ before it is removed.
    fs::current_path(oldCwd_);
    if (oldPath_)
      ::setenv("PATH", oldPath_->c_str(), 1);
    else
      ::unsetenv("PATH");
    fs::remove_all(dir_);
  }

  // Creates dir_/rel with the given text and mode; returns its path.
  std::string file(const std::string& rel, const std::string& text,
                   mode_t mode) {
    fs::path p = fs::path(dir_) / rel;
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // chmod.
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
    return p;
  }

  std::string dir_;
  std::optional<std::string> oldPath_;
  fs::path oldCwd_;
};

TEST_F(CmdTest, LooksUpPrograms) {
  file("bin/prog", "#!/bin/sh\n", 0755);
  file("bin/plain", "", 0644);
  file("other/plain", "#!/bin/sh\n", 0755);
  fs::create_directories(dir_ + "/bin/sub");
  file("other/sub", "#!/bin/sh\n", 0755);
  // This copy in the working directory makes the ".", empty and "bin" elements below really find a
  // file, so those cases test refusal rather than absence.
  file("prog", "#!/bin/sh\n", 0755);  // in the current directory
  fs::current_path(dir_);
  const std::string d = dir_;

  // bin/plain lacks execute permission and bin/sub is a directory, so both lookups move on to
  // other/; "." and ".." name directories in d and are not found.
  const struct {
    const char* program;
    std::optional<std::string> path;  // nullopt: PATH unset
    std::string want;                 // program path, or the error text
    const Error* cause;
  } cases[] = {
      {"prog", d + "/bin", d + "/bin/prog", nullptr},
      {"prog", d + "//bin/./../bin/", d + "/bin/prog", nullptr},
      {"prog", d + "/bin:", d + "/bin/prog", nullptr},
      {"plain", d + "/bin:" + d + "/other", d + "/other/plain", nullptr},
      {"sub", d + "/bin:" + d + "/other", d + "/other/sub", nullptr},
      {"missing", d + "/bin",
       "exec: \"missing\": executable file not found in $PATH", &NotFoundError},
      {"prog", "", "exec: \"prog\": executable file not found in $PATH",
       &NotFoundError},
      {"prog", std::nullopt,
       "exec: \"prog\": executable file not found in $PATH", &NotFoundError},
      {".", d, "exec: \".\": executable file not found in $PATH",
       &NotFoundError},
      {"..", d, "exec: \"..\": executable file not found in $PATH",
       &NotFoundError},
      // Found through ".", an empty element or a relative directory: refused,
      // although a later element holds the same name.
      {"prog", ".:" + d + "/bin",
       "exec: \"prog\": cannot run executable found relative to current "
       "directory",
       &RelativePathError},
      {"prog", ":" + d + "/bin",
       "exec: \"prog\": cannot run executable found relative to current "
       "directory",
       &RelativePathError},
      {"prog", "bin:" + d + "/bin",
       "exec: \"prog\": cannot run executable found relative to current "
       "directory",
       &RelativePathError},
      {"we\"ird\\\n\xff", d + "/bin",
       "exec: \"we\\\"ird\\\\\\n\\xff\": executable file not found in $PATH",
       &NotFoundError},
      // With a "/" nothing is looked up or checked; empty stays empty.
      {"no/such", d + "/bin", "no/such", nullptr},
      {"", d + "/bin", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " on " + c.path.value_or("(unset)"));
    if (c.path)
      ::setenv("PATH", c.path->c_str(), 1);
    else
      ::unsetenv("PATH");
    // The word "x" follows the program, so args must hold exactly two entries with the program
    // first.
    Cmd cmd = Command(c.program, {"x"});
    ASSERT_EQ(cmd.args.size(), 2u);
    EXPECT_EQ(cmd.args[0], c.program);
    // Error cases check both the full text and that Is finds the cause inside the wrapping.
    if (c.cause) {
      EXPECT_EQ(cmd.lookupErr.message(), c.want);
      EXPECT_TRUE(Is(cmd.lookupErr, *c.cause));
    } else {
      EXPECT_FALSE(cmd.lookupErr) << cmd.lookupErr.message();
      EXPECT_EQ(cmd.path, c.want);
    }
  }
}

TEST_F(CmdTest, UsesTheFirstPath) {
  file("one/prog", "#!/bin/sh\n", 0755);
  file("two/prog", "#!/bin/sh\n", 0755);
  // Two PATH entries in one environment: the lookup must take the first, as getenv would.
  std::string first = "PATH=" + dir_ + "/one", second = "PATH=" + dir_ + "/two";
  char* env[] = {first.data(), second.data(), nullptr};
  char** saved = environ;
  environ = env;
  Cmd cmd = Command("prog", {});
  environ = saved;
  EXPECT_EQ(cmd.path, dir_ + "/one/prog");
}

// Counts /proc/self/fd entries; the listing's own descriptor is counted each time, so two counts
// still compare equal.
size_t openFds() {
  return static_cast<size_t>(std::distance(
      fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(CmdTest, StartErrors) {
  std::string noexec = file("noexec", "#!/bin/sh\n", 0644);
  std::string script = file("script", "echo hi\n", 0755);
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
      {"not found", missing, missing.lookupErr.message(), 0},
  };
  // Counted once all descriptions exist; every failing start must bring the count back to this.
  size_t before = openFds();
  // A copy, because cases is const and runCmd changes the description it starts.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    Error err = runCmd(&c.cmd);
    EXPECT_EQ(err.message(), c.want);
    if (c.errnum) {
      EXPECT_EQ(SysErrno(err), c.errnum);
    }
    // A failed start still counts as started and records no wait status, so a second try is
    // refused.
    EXPECT_TRUE(c.cmd.started);
    EXPECT_FALSE(c.cmd.ws);
    EXPECT_EQ(runCmd(&c.cmd).message(), "exec: already started");
    EXPECT_EQ(openFds(), before);
  }
  // An unstarted copy returns the stored lookup error itself: Error compares by shared node, not
  // by text.
  Cmd again = missing;
  EXPECT_EQ(runCmd(&again), missing.lookupErr);  // the stored error itself
}

TEST_F(CmdTest, ExitErrorsCarryTheWaitStatus) {
  const struct {
    const char* script;
    int ws;
    const char* want;
  } cases[] = {
      {"exit 0", 0, ""},
      {"printf abc; exit 3", 3 << 8, "exit status 3"},
      {"exit 255", 255 << 8, "exit status 255"},
      {"kill -9 $$", 9, "signal: killed"},
      {"kill -34 $$", 34, "signal: signal 34"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Cmd cmd = Command("/bin/sh", {"-c", c.script});
    Error err = runCmd(&cmd);
    EXPECT_EQ(err.message(), c.want);
    EXPECT_EQ(cmd.ws, c.ws);
    if (err) {
      EXPECT_EQ(WaitStatus(err), c.ws);
    }
  }
  // The same text made by Error::New carries no status, so WaitStatus does not read the message.
  EXPECT_EQ(WaitStatus(Error::New("exit status 3")), std::nullopt);
}

TEST(ExitText, NamesSignals) {
  const struct {
    int ws;
    const char* want;
  } cases[] = {
      {1 << 8, "exit status 1"},
      {1, "signal: hangup"},
      {6, "signal: aborted"},
      {11 | 0x80, "signal: segmentation fault (core dumped)"},
      {23, "signal: urgent I/O condition"},
      {31, "signal: bad system call"},
      {32, "signal: signal 32"},
      {64 | 0x80, "signal: signal 64 (core dumped)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ws);
    EXPECT_EQ(exitText(c.ws), c.want);
  }
}

TEST_F(CmdTest, EnvironmentKeepsFirstOccurrences) {
  // A repeated name, an empty entry and a name with an empty value; env must print only A=1, B=2
  // and D=.
  char a1[] = "A=1", b[] = "B=2", a2[] = "A=3", empty[] = "", d[] = "D=";
  char* env[] = {a1, b, a2, empty, d, nullptr};
  auto out = std::make_shared<StringSink>();
  Cmd cmd = Command("/usr/bin/env", {});
  cmd.stdout_ = out;
  char** saved = environ;
  environ = env;
  Error err = runCmd(&cmd);
  environ = saved;
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(out->data, "A=1\nB=2\nD=\n");
}

TEST_F(CmdTest, StreamsGoWhereTheDescriptionSays) {
  const char* script = "echo a; echo b >&2; echo c";
  {
    // Separate sinks mean separate pipes, so only the order within each stream is checked.
    SCOPED_TRACE("two sinks");
    auto out = std::make_shared<StringSink>(),
         err = std::make_shared<StringSink>();
    Cmd cmd = Command("/bin/sh", {"-c", script});
    cmd.stdout_ = out;
    cmd.stderr_ = err;
    EXPECT_FALSE(runCmd(&cmd));
    EXPECT_EQ(out->data, "a\nc\n");
    EXPECT_EQ(err->data, "b\n");
  }
  {
    SCOPED_TRACE("one sink: one pipe, so the order holds");
    auto both = std::make_shared<StringSink>();
    Cmd cmd = Command("/bin/sh", {"-c", script});
    cmd.stdout_ = cmd.stderr_ = both;
    EXPECT_FALSE(runCmd(&cmd));
    EXPECT_EQ(both->data, "a\nb\nc\n");
  }
}

TEST_F(CmdTest, StandardInput) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
  // Non-blocking, with the data already written and the write end closed, so cat reads it and then
  // end of file.
  Fd r(p[0]), w(p[1]);
  ASSERT_EQ(::write(w.get(), "hello", 5), 5);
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
    auto out = std::make_shared<StringSink>();
    Cmd cmd = Command("/bin/cat", {});
    cmd.stdinFd = c.fd;
    cmd.stdout_ = out;
    Error err = runCmd(&cmd);
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(out->data, c.want);
  }
  // Starting the command left this pipe in blocking mode, for this process too, since both share
  // the open file.
  EXPECT_EQ(::fcntl(r.get(), F_GETFL) & O_NONBLOCK, 0);

  auto out = std::make_shared<StringSink>();
  // With stdinFd unset, readlink's descriptor 0 must resolve to /dev/null.
  Cmd cmd = Command("/bin/readlink", {"/proc/self/fd/0"});
  cmd.stdout_ = out;
  EXPECT_FALSE(runCmd(&cmd));
  EXPECT_EQ(out->data, "/dev/null\n");
}

TEST_F(CmdTest, KeepsItsOwnDescriptorsFromTheCommand) {
  // What the command may see: 0 to 2, whatever this process inherited
  // without close-on-exec, and the directory ls reads.
  std::set<int> want = {0, 1, 2};
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(e.path().filename());
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) want.insert(fd);
  }
  int own = 3;
  while (want.count(own)) own++;
  want.insert(own);

  auto out = std::make_shared<StringSink>();
  Cmd cmd = Command("/bin/ls", {"/proc/self/fd"});
  cmd.stdout_ = out;
  // A second sink forces a second pipe, so both read ends must stay out of the command.
  cmd.stderr_ = std::make_shared<StringSink>();  // a second pipe
  EXPECT_FALSE(runCmd(&cmd));
  std::set<int> got;
  std::istringstream in(out->data);
  for (int fd; in >> fd;) got.insert(fd);
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace ping
