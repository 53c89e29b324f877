#include "ping/base/quote.h"

#include <gtest/gtest.h>

namespace ping {
namespace {

TEST(Quote, EscapesWhatIsNotPrintable) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"h\xc3\xa9llo \xe6\x97\xa5",
       "\"h\xc3\xa9llo \xe6\x97\xa5\""},        // printable
      {"\xff\xfe", R"("\xff\xfe")"},            // not UTF-8
      {"\xc3", R"("\xc3")"},                    // cut short
      {"\xc0\xaf", R"("\xc0\xaf")"},            // overlong
      {"\xc2\x85", R"("\u0085")"},              // C1 control
      {"\xe2\x80\x8b", R"("\u200b")"},          // zero width space
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},  // private use
  };
  for (const auto& c : cases) {
    // Each failure is tagged with the raw input, so the failing row can be told apart from the
    // others.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(quote(c.in), c.want);
  }
}

}  // namespace
}  // namespace ping
