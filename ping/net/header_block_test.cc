/*
 * Checks the header block reader and the status line parser against sets of raw lines. Each case
 * feeds its lines to a fresh HeaderBlock, requires every line to be accepted, and compares
 * completeness, code, status text, Location and length with the expected values. A second table
 * runs single status lines through parseStatusLine and then through a block, right after an
 * interim block, to show that the same rules apply there and that a refused line stops all further
 * reading.
 */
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
      {"plain",
       {"HTTP/1.1 404 Not Found\r\n", "Content-Length: 0\r\n", "\r\n"},
       true,
       404,
       "404 Not Found",
       "",
       0},
      {"no reason phrase",
       {"HTTP/1.1 404\r\n", "\r\n"},
       true,
       404,
       "404",
       "",
       -1},
      {"blanks kept as sent",
       {"HTTP/1.1  404  Not  Found \r\n", "\r\n"},
       true,
       404,
       "404  Not  Found ",
       "",
       -1},
      {"bare LF",
       {"HTTP/1.1 200 OK\n", "Location: /x\n", "\n"},
       true,
       200,
       "200 OK",
       "/x",
       -1},
      {"interim blocks are skipped",
       {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 103 Early Hints\r\n",
        "Link: </s>\r\n", "Location: /early\r\n", "\r\n",
        "HTTP/1.1 201 Created Here\r\n", "\r\n"},
       true,
       201,
       "201 Created Here",
       "",
       -1},
      {"101 is final",
       {"HTTP/1.1 101 Switching\r\n", "\r\n"},
       true,
       101,
       "101 Switching",
       "",
       -1},
      {"199 waits for more",
       {"HTTP/1.1 199 Odd\r\n", "\r\n"},
       false,
       199,
       "199 Odd",
       "",
       -1},
      {"not over before the empty line",
       {"HTTP/1.1 200 OK\r\n"},
       false,
       200,
       "200 OK",
       "",
       -1},
      {"the first Location counts, trimmed",
       {"HTTP/1.1 302 Found\r\n", "location:   /a \t\r\n", "Location: /b\r\n",
        "\r\n"},
       true,
       302,
       "302 Found",
       "/a",
       -1},
      {"an empty Location is none",
       {"HTTP/1.1 302 Found\r\n", "Location: \r\n", "\r\n"},
       true,
       302,
       "302 Found",
       "",
       -1},
      {"unreadable lengths are none",
       {"HTTP/1.1 200 OK\r\n", "Content-Length: -5\r\n", "\r\n"},
       true,
       200,
       "200 OK",
       "",
       -1},
      {"length any case",
       {"HTTP/1.1 200 OK\r\n", "CONTENT-LENGTH:  5000\r\n", "\r\n"},
       true,
       200,
       "200 OK",
       "",
       5000},
      {"trailers change nothing",
       {"HTTP/1.1 200 OK\r\n", "\r\n", "Location: /late\r\n",
        "HTTP/1.1 500 Late\r\n"},
       true,
       200,
       "200 OK",
       "",
       -1},
      {"a code with a sign",
       {"HTTP/1.1 +12 Plus\r\n", "\r\n"},
       true,
       12,
       "+12 Plus",
       "",
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderBlock b;
    // Every line must be accepted; if a status line were refused, the block would stop reading and
    // the other checks would not mean much.
    for (const char* l : c.lines) EXPECT_FALSE(b.line(l));
    EXPECT_EQ(b.complete(), c.complete);
    EXPECT_EQ(b.code(), c.code);
    EXPECT_EQ(b.statusText(), c.text);
    EXPECT_EQ(b.location(), c.location);
    EXPECT_EQ(b.contentLength(), c.length);
  }
}

// The lines of an HTTP/2 stream are libcurl's own: only the code counts.
TEST(HeaderBlock, TakesHttp2LinesAsWritten) {
  HeaderBlock b(true);
  // The HTTP layer writes a blank after the code, which the block reads past because only the code
  // counts.
  EXPECT_FALSE(b.line("HTTP/2 404 \r\n"));
  EXPECT_FALSE(b.line("\r\n"));
  EXPECT_TRUE(b.complete());
  EXPECT_EQ(b.code(), 404);
}

// Every status line is held to the rules of HTTP/1.x, whatever the HTTP
// layer made of it: the blank after the version, then the code, then the
// version.
TEST(HeaderBlock, RefusesMalformedStatusLines) {
  const struct {
    const char* line;
    const char* want;  // the error; "" for a line read as code
    int code;
  } cases[] = {
      {"HTTP/1.1 200 OK", "", 200},
      {"HTTP/1.0 204", "", 204},
      {"HTTP/1.2 200 OK", "", 200},
      {"HTTP/2.0 200 OK", "", 200},
      {"HTTP/0.9 200 OK", "", 200},
      {"HTTP/1.1  404 Not Found", "", 404},
      {"HTTP/1.1 099 Low", "", 99},
      {"HTTP/1.1 000 Zero", "", 0},
      {"HTTP/1.1 999 Nine", "", 999},
      {"HTTP/1.1 +12 Plus", "", 12},
      {"HTTP/1.1 -00 Zero", "", 0},
      {"HTTP/1.1", R"(malformed HTTP response "HTTP/1.1")", 0},
      {"HTTP/1.1\t200", R"(malformed HTTP response "HTTP/1.1\t200")", 0},
      {"HTTP/1.1\t200 OK", R"(malformed HTTP status code "OK")", 0},
      {"HTTP/1.1 2000 OK", R"(malformed HTTP status code "2000")", 0},
      {"HTTP/1.1 20 Short", R"(malformed HTTP status code "20")", 0},
      {"HTTP/1.1 200OK", R"(malformed HTTP status code "200OK")", 0},
      {"HTTP/1.1 abc OK", R"(malformed HTTP status code "abc")", 0},
      {"HTTP/1.1 -12 Minus", R"(malformed HTTP status code "-12")", 0},
      {"HTTP/1.1 ", R"(malformed HTTP status code "")", 0},
      {" HTTP/1.1 404 Lead", R"(malformed HTTP status code "HTTP/1.1")", 0},
      {"HTTP/x.y 2000 OK", R"(malformed HTTP status code "2000")", 0},
      {"HTTP/1.x 200 OK", R"(malformed HTTP version "HTTP/1.x")", 0},
      {"HTTP/x.y 200 OK", R"(malformed HTTP version "HTTP/x.y")", 0},
      {"HTTP/2 404 Not Found", R"(malformed HTTP version "HTTP/2")", 0},
      {"HTTP/10.1 200 OK", R"(malformed HTTP version "HTTP/10.1")", 0},
      {"HTTX/1.1 200 OK", R"(malformed HTTP version "HTTX/1.1")", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The code is compared only when the parse succeeds; -1 shows that a success always wrote it.
    int code = -1;
    Error err = parseStatusLine(c.line, code);
    EXPECT_EQ(err.message(), c.want);
    if (!err) {
      EXPECT_EQ(code, c.code);
    }

    // In a block, an interim line is held to the same rules.
    HeaderBlock b;
    // A 103 block comes first, so the line under test is the second status line.
    EXPECT_FALSE(b.line("HTTP/1.1 103 Early\r\n"));
    EXPECT_FALSE(b.line("\r\n"));
    EXPECT_EQ(b.line(std::string(c.line) + "\r\n").message(), c.want);
    // A status line is counted before it is parsed, so a refused line still makes two.
    EXPECT_EQ(b.statusLines(), 2);
    // A refused line ends the reading.
    EXPECT_FALSE(b.line("\r\n"));
    EXPECT_EQ(b.complete(), !*c.want);
  }
}

}  // namespace
}  // namespace ping
