#include "ping/net/header_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ping {
namespace {

TEST(HeaderBlock, ReadsTheFinalBlock) {
  const struct {
    const char* name;
    std::vector<const char*> lines;
    bool complete;
    int code;
    const char *text, *location;
    int64_t length;
  } cases[] = {
      {"plain", {"HTTP/1.1 404 Not Found\r\n", "Content-Length: 0\r\n", "\r\n"},
       true, 404, "404 Not Found", "", 0},
      {"no reason phrase", {"HTTP/1.1 404\r\n", "\r\n"}, true, 404, "404", "", -1},
      {"blanks kept as sent", {"HTTP/1.1  404  Not  Found \r\n", "\r\n"},
       true, 404, "404  Not  Found ", "", -1},
      {"bare LF", {"HTTP/1.1 200 OK\n", "Location: /x\n", "\n"}, true, 200,
       "200 OK", "/x", -1},
      {"interim blocks are skipped",
       {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 103 Early Hints\r\n",
        "Link: </s>\r\n", "Location: /early\r\n", "\r\n",
        "HTTP/1.1 201 Created Here\r\n", "\r\n"},
       true, 201, "201 Created Here", "", -1},
      {"101 is final", {"HTTP/1.1 101 Switching\r\n", "\r\n"}, true, 101,
       "101 Switching", "", -1},
      {"199 waits for more", {"HTTP/1.1 199 Odd\r\n", "\r\n"}, false, 199,
       "199 Odd", "", -1},
      {"not over before the empty line", {"HTTP/1.1 200 OK\r\n"}, false, 200,
       "200 OK", "", -1},
      {"the first Location counts, trimmed",
       {"HTTP/1.1 302 Found\r\n", "location:   /a \t\r\n", "Location: /b\r\n",
        "\r\n"},
       true, 302, "302 Found", "/a", -1},
      {"an empty Location is none",
       {"HTTP/1.1 302 Found\r\n", "Location: \r\n", "\r\n"}, true, 302,
       "302 Found", "", -1},
      {"unreadable lengths are none",
       {"HTTP/1.1 200 OK\r\n", "Content-Length: -5\r\n", "\r\n"}, true, 200,
       "200 OK", "", -1},
      {"length any case", {"HTTP/1.1 200 OK\r\n", "CONTENT-LENGTH:  5000\r\n", "\r\n"},
       true, 200, "200 OK", "", 5000},
      {"trailers change nothing",
       {"HTTP/1.1 200 OK\r\n", "\r\n", "Location: /late\r\n",
        "HTTP/1.1 500 Late\r\n"},
       true, 200, "200 OK", "", -1},
      {"HTTP/2 as libcurl writes it", {"HTTP/2 404 \r\n", "\r\n"}, true, 404,
       "404 ", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderBlock b;
    for (const char* l : c.lines) b.line(l);
    EXPECT_EQ(b.complete(), c.complete);
    EXPECT_EQ(b.code(), c.code);
    EXPECT_EQ(b.statusText(), c.text);
    EXPECT_EQ(b.location(), c.location);
    EXPECT_EQ(b.contentLength(), c.length);
  }
}

}  // namespace
}  // namespace ping
