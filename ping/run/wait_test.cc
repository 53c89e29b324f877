// Waiting for a command, and the texts of how it ended.
#include "ping/run/wait.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

// A wait status holds an exit code shifted left by 8 bits and a killing signal's number in the low
// bits: exit 3 gives 768, kill -9 gives 9.
TEST_F(ProgramTree, ExitErrorsCarryTheWaitStatus) {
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
    // The status must appear both in cmd.ws() and in the error's datum, which exists only for an
    // error.
    Error err = runCmd(&cmd);
    EXPECT_EQ(err.message(), c.want);
    EXPECT_EQ(cmd.ws(), c.ws);
    if (err) {
      EXPECT_EQ(WaitStatus(err), c.ws);
    }
  }
  // The same text built by Error::New carries no status.
  EXPECT_EQ(WaitStatus(Error::New("exit status 3")), std::nullopt);
}

// The 0x80 bit marks a core dump, so 11 | 0x80 gives "segmentation fault (core dumped)"; every
// signal reports -1.
TEST(ExitText, NamesSignals) {
  const struct {
    int ws;
    const char* want;
    int status;  // what the exit report carries
  } cases[] = {
      {1 << 8, "exit status 1", 1},
      {255 << 8, "exit status 255", 255},
      {1, "signal: hangup", -1},
      {6, "signal: aborted", -1},
      {11 | 0x80, "signal: segmentation fault (core dumped)", -1},
      {23, "signal: urgent I/O condition", -1},
      {31, "signal: bad system call", -1},
      {32, "signal: signal 32", -1},
      {64 | 0x80, "signal: signal 64 (core dumped)", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ws);
    EXPECT_EQ(exitText(c.ws), c.want);
    EXPECT_EQ(exitStatus(c.ws).reportStatus(), c.status);
  }
}

}  // namespace
}  // namespace ping
