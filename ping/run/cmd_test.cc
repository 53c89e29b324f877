// The program lookup of a new command description.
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

// Declared so that UsesTheFirstPath can point the process at an environment array of its own.
extern char** environ;

namespace ping {
namespace {

namespace fs = std::filesystem;

TEST_F(ProgramTree, LooksUpPrograms) {
  file("bin/prog", "#!/bin/sh\n", 0755);
  file("bin/plain", "", 0644);
  file("other/plain", "#!/bin/sh\n", 0755);
  fs::create_directories(dir_ + "/bin/sub");
  file("other/sub", "#!/bin/sh\n", 0755);
  file("prog", "#!/bin/sh\n", 0755);  // in the current directory
  // Relative elements such as "." and "bin" resolve against this directory, so they find the
  // "prog" made here and in bin.
  fs::current_path(dir_);
  const std::string d = dir_;

  // Paths are joined and cleaned before the check: "//bin/./../bin/" plus "/prog" collapses to
  // "/bin/prog" under d, so it matches the plain "/bin" case.
  const struct {
    const char* program;
    std::optional<std::string> path;  // nullopt: PATH unset
    std::string want;                 // program path, or the error text
    const ErrorKind* cause;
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
  // Each case sets or unsets PATH before building its command, so no case depends on the one
  // before.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " on " + c.path.value_or("(unset)"));
    if (c.path)
      ::setenv("PATH", c.path->c_str(), 1);
    else
      ::unsetenv("PATH");
    Cmd cmd = Command(c.program, {"x"});
    // The words {"x"} follow the program word, so every case yields exactly two arguments.
    ASSERT_EQ(cmd.args.size(), 2u);
    EXPECT_EQ(cmd.args[0], c.program);
    // A failed lookup is checked both by its full text and by its cause through Is().
    if (c.cause) {
      EXPECT_EQ(cmd.lookupErr().message(), c.want);
      EXPECT_TRUE(Is(cmd.lookupErr(), *c.cause));
    } else {
      EXPECT_FALSE(cmd.lookupErr()) << cmd.lookupErr().message();
      EXPECT_EQ(cmd.path(), c.want);
    }
  }
}

TEST_F(ProgramTree, UsesTheFirstPath) {
  file("one/prog", "#!/bin/sh\n", 0755);
  file("two/prog", "#!/bin/sh\n", 0755);
  // Two PATH entries in one environment; the lookup is expected to use the first.
  std::string first = "PATH=" + dir_ + "/one", second = "PATH=" + dir_ + "/two";
  char* env[] = {first.data(), second.data(), nullptr};
  char** saved = environ;
  // environ is restored right after Command, before env, which lives on this stack frame, goes out
  // of scope.
  environ = env;
  Cmd cmd = Command("prog", {});
  environ = saved;
  EXPECT_EQ(cmd.path(), dir_ + "/one/prog");
}

}  // namespace
}  // namespace ping
