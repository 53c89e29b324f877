#include "ping/report/client.h"

#include <gtest/gtest.h>

namespace ping {
namespace {

TEST(Exchange, BuildsRequestUrl) {
  const struct { const char *purl, *endpoint, *want; } cases[] = {
      {"http://h/p", "", "http://h/p"},
      {"http://h/p/", "", "http://h/p"},
      {"http://h/p//", "", "http://h/p/"},
      {"http://h/p", "start", "http://h/p/start"},
      {"http://h/p/", "start", "http://h/p/start"},
      {"http://h/p//", "start", "http://h/p//start"},
      {"http://h/p", "-1", "http://h/p/-1"},
      {"http://h/p?q=1", "fail", "http://h/p?q=1/fail"},
      {"http://h/p#f", "0", "http://h/p#f/0"},
      {"", "start", "/start"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.purl) + " " + c.endpoint);
    EXPECT_EQ(requestUrl(c.purl, c.endpoint), c.want);
  }
}

TEST(Exchange, HeadersInWireOrder) {
  Url u;
  ASSERT_FALSE(parseUrl("http://us:p%40ss@h:81/x", u));
  std::vector<std::string> post = requestHeaders("POST", u, 7, "http://h:81/r");
  ASSERT_EQ(post.size(), 6u);
  EXPECT_EQ(post[0], "Host: h:81");
  EXPECT_TRUE(post[1].starts_with("User-Agent: kelvane (+"));
  EXPECT_EQ(post[2], "Content-Length: 7");
  EXPECT_EQ(post[3], "Authorization: Basic dXM6cEBzcw==");  // us:p@ss
  EXPECT_EQ(post[4], "Referer: http://h:81/r");
  EXPECT_EQ(post[5], "Accept-Encoding: gzip");

  ASSERT_FALSE(parseUrl("http://h/x", u));
  std::vector<std::string> head = requestHeaders("HEAD", u, 0, "");
  ASSERT_EQ(head.size(), 2u);
  EXPECT_EQ(head[0], "Host: h");
}

}  // namespace
}  // namespace ping
