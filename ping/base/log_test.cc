/*
 * Tests Log through a pipe: the prefix, exactly one ending newline per line, and whole lines when
 * several threads print at once.
 */
#include "ping/base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace ping {
namespace {

std::string drain(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
  return out;
}

TEST(WarningLog, PrefixAndOneNewline) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  Log log(p[1]);
  log.setPrefix("kelvane: ");
  log.print("warning: a");
  log.print("warning: b\n");
  // Empty text still makes a line: the prefix followed by a newline.
  log.print("");
  ::close(p[1]);
  EXPECT_EQ(drain(p[0]),
            "kelvane: warning: a\nkelvane: warning: b\nkelvane: \n");
  ::close(p[0]);
}

TEST(WarningLog, LinesFromManyThreadsNeverInterleave) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  Log log(p[1]);
  log.setPrefix("k: ");
  std::string reader_out;
  // Drains while the writers run; 800 lines of 3003 bytes exceed what a pipe holds, so writers
  // would block without it.
  std::thread reader([&] { reader_out = drain(p[0]); });
  std::vector<std::thread> writers;
  for (char c = 'a'; c < 'e'; c++)
    writers.emplace_back([c, &log] {
      for (int i = 0; i < 200; i++) log.print(std::string(3000, c));
    });
  for (auto& t : writers) t.join();
  ::close(p[1]);
  reader.join();
  ::close(p[0]);
  size_t lines = 0;
  for (size_t pos = 0; pos < reader_out.size(); lines++) {
    size_t end = reader_out.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::string_view line(reader_out.data() + pos, end - pos);
    // "k: " is 3 bytes, plus 3000 letters, makes 3003.
    ASSERT_EQ(line.size(), 3003u);
    // Every byte after the prefix matches the first, so no line mixes bytes from two writers.
    EXPECT_EQ(line.find_first_not_of(line[3], 3), std::string_view::npos);
    pos = end + 1;
  }
  // 4 threads, 'a' to 'd', each printing 200 lines.
  EXPECT_EQ(lines, 800u);
}

}  // namespace
}  // namespace ping
