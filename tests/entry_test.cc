// The entry with an empty argument vector, which no exec can produce here.
#include "entry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

TEST(Entry, EmptyArgumentVectorPrintsUsageWhateverTheEnvironment) {
  char* argv[] = {nullptr};
  ::setenv("KELVANE_PING_URL", "http://127.0.0.1:1/", 1);
  ::setenv("KELVANE_PING_TIMEOUT_MS", "bad", 1);
  EXPECT_EXIT(entry(0, argv), testing::ExitedWithCode(1),
              "^usage: kelvane \\[COMMAND\\] \\[ARG \\.\\.\\.\\]\n$");
}

}  // namespace
