/*
 * Tests the text helpers with tables and direct checks: what parseUint accepts, its bounds and its
 * two error messages; split keeping empty pieces; words with the default and with custom blanks;
 * trim; lowering of ASCII letters only; case-blind equality; and lowerFirst's acronym rule.
 */
#include "ping/base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ping {
namespace {

TEST(ParseUint, DigitsOnlyWithinTheBound) {
  const struct {
    const char* s;
    uint64_t max;
    // Holding the decimal text of the value or the error message lets both outcomes compare as one
    // string.
    const char* want;  // the value, or the error
  } cases[] = {
      {"0", 10, "0"},
      {"007", 10, "7"},
      {"00000000000000000000000000000000000005", 10, "5"},
      {"4294967295", 4294967295, "4294967295"},
      {"4294967296", 4294967295, "number out of range"},
      {"18446744073709551615", UINT64_MAX, "18446744073709551615"},
      {"18446744073709551616", UINT64_MAX, "number out of range"},
      {"99999999999999999999999", UINT64_MAX, "number out of range"},
      {"11", 10, "number out of range"},
      {"5", 0, "number out of range"},
      {"", 10, "invalid number"},
      {"-1", 10, "invalid number"},
      {"+5", 10, "invalid number"},
      {" 5", 10, "invalid number"},
      {"5 ", 10, "invalid number"},
      {"1_000", 10000, "invalid number"},
      {"0x10", 100, "invalid number"},
      {"5ms", 10, "invalid number"},
  };
  // The rows at 4294967295 and UINT64_MAX probe the bound exactly and one past it. "5" with max 0
  // fails through the d > max test before any multiplying.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s);
    uint64_t v = 0;
    Error err = parseUint(c.s, c.max, v);
    EXPECT_EQ(err ? err.message() : std::to_string(v), c.want);
  }
}

TEST(Split, KeepsEmptyPieces) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split("a,,b", ','), (V{"a", "", "b"}));
  EXPECT_EQ(split(":a:", ':'), (V{"", "a", ""}));
  EXPECT_EQ(split("", ':'), (V{""}));
}

TEST(Words, RunsBetweenBlanks) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(words(" a\tbb  c \r\n"), (V{"a", "bb", "c"}));
  EXPECT_EQ(words("   "), V{});
  // With only space and tab as blanks, the vertical tab is an ordinary byte inside the word.
  EXPECT_EQ(words("a\vb", " \t"), (V{"a\vb"}));
}

TEST(Text, TrimLower) {
  EXPECT_EQ(trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim(" \t"), "");
  EXPECT_EQ(lower("AbC-\xc3\x84"), "abc-\xc3\x84");  // ASCII letters only
  EXPECT_TRUE(iequals("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(iequals("a", "ab"));
  EXPECT_EQ(lowerFirst("Failed to connect"), "failed to connect");
  // The second byte 'S' is uppercase, so the first letter keeps its case.
  EXPECT_EQ(lowerFirst("SSL certificate problem"), "SSL certificate problem");
  EXPECT_EQ(lowerFirst("X"), "x");
}

}  // namespace
}  // namespace ping
