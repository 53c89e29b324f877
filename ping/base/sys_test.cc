/*
 * Runs readFile and both descriptor listings against the real file system. readFile must return
 * either the whole content or an error naming the failed call and the path. openFds and probeFds
 * must each see a newly opened pipe while it is open, and nothing of it once it is closed.
 */
#include "ping/base/sys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "tests/support/test_support.h"

namespace ping {
namespace {

TEST(ReadFile, WholeFileOrTheFailedCallNamed) {
  TempDir tmp("sys_test");
  const std::string& dir = tmp.path();
  // 200000 bytes is more than readAll's 65536-byte buffer, so the read loop has to append several
  // chunks to pass.
  std::string big(200000, 'x');
  tmp.file("f", big);
  const struct {
    std::string path, want;
  } cases[] = {
      {dir + "/f", big},
      {dir + "/missing", "open " + dir + "/missing: no such file or directory"},
      {dir, "read " + dir + ": is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string out;
    Error err = readFile(c.path, out);
    // One string stands for both outcomes: the error message when reading fails, and the content
    // otherwise.
    EXPECT_EQ(err ? err.message() : out, c.want);
  }
}

TEST(OpenFds, SeesNewDescriptorsButNotItsOwnListing) {
  // Listing /proc, and probing each number as it is done without /proc.
  const struct {
    const char* name;
    std::function<Error(std::set<int>&)> list;
  } ways[] = {
      {"openFds", [](std::set<int>& out) { return openFds(out); }},
      {"probeFds",
       [](std::set<int>& out) {
         probeFds(out);
         return Error();
       }},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    std::set<int> before, during, after;
    ASSERT_FALSE(w.list(before));
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    ASSERT_FALSE(w.list(during));
    ::close(p[0]);
    ::close(p[1]);
    ASSERT_FALSE(w.list(after));
    EXPECT_EQ(after, before);
    std::set<int> want = before;
    want.insert({p[0], p[1]});
    // The pipe now holds the lowest free numbers. A listing that kept its own descriptor would
    // therefore report a number that is not in before, and this comparison would fail.
    EXPECT_EQ(during, want);
  }
}

}  // namespace
}  // namespace ping
