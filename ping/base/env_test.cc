/*
 * Checks lookupEnv on a fixed array: the first duplicate wins, case counts, an empty value is
 * present, and entries without '=' never match.
 */
#include "ping/base/env.h"

#include <gtest/gtest.h>

namespace ping {
namespace {

TEST(lookupEnv, FirstEntryWinsAndEmptyIsPresent) {
  // "B==x" splits at its first '=', so its value is "=x".
  const char* envp[] = {"NOEQUALS", "A=1",  "EMPTY=", "a=lower",
                        "A=2",      "B==x", nullptr};
  const struct {
    const char* name;
    std::optional<std::string_view> want;
  } cases[] = {
      {"A", "1"},
      {"a", "lower"},
      {"EMPTY", ""},
      {"B", "=x"},
      {"NOEQUALS", std::nullopt},
      {"MISSING", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lookupEnv(c.name, envp), c.want);
  }
}

}  // namespace
}  // namespace ping
