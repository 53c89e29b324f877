#include "ping/resolve/resolver.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/test_support.h"

namespace ping {
namespace {

class WatchedFileTest : public ::testing::Test {
 protected:
  void write(const std::string& p, const std::string& text) {
    std::ofstream(p, std::ios::trunc) << text;
  }

  TempDir tmp_{"kvwatch"};
  std::string dir_ = tmp_.path(), path_ = dir_ + "/hosts";
};

TEST_F(WatchedFileTest, NoticesEveryKindOfChange) {
  WatchedFile f(path_);
  std::string text = "stale";
  // A missing file reads as empty, once.
  EXPECT_TRUE(f.changed(text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(f.changed(text));

  write(path_, "10.0.0.1 a\n");
  EXPECT_TRUE(f.changed(text));
  EXPECT_EQ(text, "10.0.0.1 a\n");
  EXPECT_FALSE(f.changed(text));

  // Rewritten in place with the same size: only the change time tells.
  write(path_, "10.0.0.2 a\n");
  EXPECT_TRUE(f.changed(text));
  EXPECT_EQ(text, "10.0.0.2 a\n");

  // Replaced by another file, as editors save.
  std::string other = dir_ + "/new";
  write(other, "10.0.0.3 a\n");
  ASSERT_EQ(::rename(other.c_str(), path_.c_str()), 0);
  EXPECT_TRUE(f.changed(text));
  EXPECT_EQ(text, "10.0.0.3 a\n");

  ASSERT_EQ(::unlink(path_.c_str()), 0);
  EXPECT_TRUE(f.changed(text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(f.changed(text));
}

}  // namespace
}  // namespace ping
