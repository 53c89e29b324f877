#include <gtest/gtest.h>

#include <string>

#include "ping/ping.h"

namespace ping {
namespace {

TEST(StringSource, YieldsEveryByteThenTheEnd) {
  const std::string bytes("ab\0cde", 6);  // a NUL is a byte like any other
  const struct {
    size_t chunk;
    std::string_view bytes;
  } cases[] = {{2, bytes}, {4096, bytes}, {1, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk);
    StringSource src(c.bytes);
    std::string got, dst(c.chunk, '\0');
    size_t n = 0, reads = 0;
    do {
      ASSERT_FALSE(src.Read(dst, n));
      ASSERT_LE(n, c.chunk);
      got.append(dst, 0, n);
      reads++;
    } while (n > 0 && reads < 100);
    EXPECT_EQ(got, c.bytes);
    EXPECT_FALSE(src.Read(dst, n));
    EXPECT_EQ(n, 0u);  // the end stays the end
  }
}

}  // namespace
}  // namespace ping
