#include "ping/report/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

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

// Answers 200 to everything and keeps what was sent.
struct Recorder : RoundTripper {
  Error roundTrip(const Request& req, Response& resp) override {
    methods.emplace_back(req.method);
    bodies.emplace_back(req.body);
    resp.code = 200;
    resp.statusText = "200 OK";
    return {};
  }
  std::vector<std::string> methods, bodies;
};

// Yields the bytes of s in pieces of the given sizes, round and round.
class PieceSource : public Source {
 public:
  PieceSource(std::string s, std::vector<size_t> sizes)
      : s_(std::move(s)), sizes_(std::move(sizes)) {}
  Error Read(std::span<char> dst, size_t& n) override {
    n = std::min({dst.size(), sizes_[k_++ % sizes_.size()], s_.size() - off_});
    std::copy_n(s_.data() + off_, n, dst.data());
    off_ += n;
    return {};
  }

 private:
  std::string s_;
  std::vector<size_t> sizes_;
  size_t off_ = 0, k_ = 0;
};

TEST(Exchange, SendsTheTailOfTheSourceHoweverItArrives) {
  const struct { size_t len; std::vector<size_t> pieces; } cases[] = {
      {0, {100}},         {1, {100}},          {9999, {32768}},
      {10000, {32768}},   {10001, {32768}},    {10001, {1}},
      {25000, {7, 9993}}, {100000, {32768}},   {100000, {10000, 1, 30000}},
      {70001, {3, 32768, 65536}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.len) + " bytes, first piece " +
                 std::to_string(c.pieces[0]));
    std::string data;
    for (size_t i = 0; i < c.len; i++) data += static_cast<char>(i * 131 % 251);
    Recorder rt;
    Client client(&rt);
    PieceSource src(data, c.pieces);
    ASSERT_FALSE(client.exchange("http://h/p", "0", &src));
    ASSERT_EQ(rt.bodies.size(), 1u);
    EXPECT_EQ(rt.methods[0], c.len == 0 ? "HEAD" : "POST");
    EXPECT_TRUE(rt.bodies[0] == data.substr(data.size() - std::min<size_t>(
                                                data.size(), 10000)));
  }
}

}  // namespace
}  // namespace ping
