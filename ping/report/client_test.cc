/*
 * Tests the ping client's URL and header helpers, and its exchange against scripted fakes.
 * FakeExchange plays back one Answer per hop. It records each request as a line holding only the
 * headers that change from hop to hop, and it moves a fake clock that the client reads through its
 * Clock. The tests compare those lines and the final error message. Recorder and PieceSource check
 * that the tail of the body is sent however the source splits it.
 */
#include "ping/report/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace ping {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(Exchange, BuildsRequestUrl) {
  const struct {
    const char *purl, *endpoint, *want;
  } cases[] = {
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
  // parseUrl returns an empty Error on success, hence ASSERT_FALSE; the %40 in the password is
  // decoded to "@" before the credentials are base64-encoded.
  ASSERT_FALSE(parseUrl("http://us:p%40ss@h:81/x", u));
  std::vector<std::string> post = requestHeaders("POST", u, 7, "http://h:81/r");
  // A POST with user information and a referer gets all six headers, in the order requestHeaders
  // pushes them.
  ASSERT_EQ(post.size(), 6u);
  EXPECT_EQ(post[0], "Host: h:81");
  EXPECT_TRUE(post[1].starts_with("User-Agent: kelvane (+"));
  EXPECT_EQ(post[2], "Content-Length: 7");
  EXPECT_EQ(post[3], "Authorization: Basic dXM6cEBzcw==");  // us:p@ss
  EXPECT_EQ(post[4], "Referer: http://h:81/r");
  EXPECT_EQ(post[5], "Accept-Encoding: gzip");

  ASSERT_FALSE(parseUrl("http://h/x", u));
  std::vector<std::string> head = requestHeaders("HEAD", u, 0, "");
  // A HEAD without user or referer gets only Host and User-Agent. Content-Length is added only for
  // POST, and Accept-Encoding is left out for HEAD.
  ASSERT_EQ(head.size(), 2u);
  EXPECT_EQ(head[0], "Host: h");
}

// One answer of the fake exchange: a status and Location, or a reason for
// a failed exchange; the fake clock moves on by `takes` while it lasts.
struct Answer {
  // With the defaults, {200} is an instant success. A nonempty fail makes the hop fail, and code
  // is then ignored.
  Answer(int code = 200, std::string location = "", std::string fail = "",
         milliseconds takes = milliseconds(0))
      : code(code), location(location), fail(fail), takes(takes) {}
  int code;
  std::string location;
  std::string fail;
  milliseconds takes;
};

// Answers each request with the next scripted answer and records it as
// "METHOD url [body] | Referer" with the header lines that vary by hop.
class FakeExchange : public RoundTripper {
 public:
  explicit FakeExchange(std::vector<Answer> script)
      : script_(std::move(script)) {}

  // The request is recorded before the script is checked, so a request past the script's end still
  // shows up in seen and deadlines, then fails with "no more answers".
  Error roundTrip(const Request& req, Response& resp) override {
    std::string line = std::string(req.method) + " " + req.url->redacted();
    if (!req.body.empty()) line += " [" + std::string(req.body) + "]";
    for (const std::string& h : req.headers)
      if (h.starts_with("Referer: ") || h.starts_with("Authorization: ") ||
          h.starts_with("Content-Length: ") || h.starts_with("Accept-Encoding"))
        line += " | " + h;
    seen.push_back(line);
    deadlines.push_back(req.deadline);
    if (seen.size() > script_.size()) return Error::New("no more answers");
    const Answer& a = script_[seen.size() - 1];
    // The clock moves on even for a failing answer, so the time of a failed hop counts toward the
    // deadline.
    now += a.takes;
    if (!a.fail.empty()) return Error::New(a.fail);
    resp.code = a.code;
    // status errors quote this text, as in "http: 302 Status".
    resp.statusText = std::to_string(a.code) + " Status";
    resp.location = a.location;
    return {};
  }

  steady_clock::time_point now =
      steady_clock::time_point() + std::chrono::hours(1);
  std::vector<std::string> seen;
  std::vector<std::optional<steady_clock::time_point>> deadlines;

 private:
  std::vector<Answer> script_;
};

// Each case runs one exchange with an empty endpoint, so an empty body sends HEAD and a nonempty
// one POST. 301 to 303 turn a POST into a GET without a body, 307 and 308 resend it, and the
// failing-hop error pairs the first method's word with that hop's URL.
TEST(Client, FollowsRedirectsByTheRules) {
  const struct {
    const char* name;
    const char* purl;
    const char* body;  // "" for none
    std::vector<Answer> script;
    std::vector<std::string> want;
    const char* err;
  } cases[] = {
      {"a 2xx ends it at once",
       "http://h/p",
       "",
       {{204}},
       {"HEAD http://h/p"},
       ""},
      {"302 turns a POST into a GET without body",
       "http://h/p",
       "out",
       {{302, "/next"}, {200}},
       {"POST http://h/p [out] | Content-Length: 3 | Accept-Encoding: gzip",
        "GET http://h/next | Referer: http://h/p | Accept-Encoding: gzip"},
       ""},
      {"307 and 308 send the body again",
       "http://h/p",
       "out",
       {{307, "http://o:8/a"}, {308, "b?x=1"}, {200}},
       {"POST http://h/p [out] | Content-Length: 3 | Accept-Encoding: gzip",
        "POST http://o:8/a [out] | Content-Length: 3 | Referer: http://h/p | "
        "Accept-Encoding: gzip",
        "POST http://o:8/b?x=1 [out] | Content-Length: 3 | Referer: "
        "http://o:8/a | Accept-Encoding: gzip"},
       ""},
      {"a body dropped by 303 never comes back",
       "http://h/p",
       "out",
       {{303, "/a"}, {307, "/b"}, {200}},
       {"POST http://h/p [out] | Content-Length: 3 | Accept-Encoding: gzip",
        "GET http://h/a | Referer: http://h/p | Accept-Encoding: gzip",
        "GET http://h/b | Referer: http://h/a | Accept-Encoding: gzip"},
       ""},
      {"a HEAD stays a HEAD",
       "http://h/p",
       "",
       {{301, "/a"}, {302, "/b"}, {200}},
       {"HEAD http://h/p", "HEAD http://h/a | Referer: http://h/p",
        "HEAD http://h/b | Referer: http://h/a"},
       ""},
      {"no Referer from https to http; user information never in one",
       "https://u:pw@h/p#frag",
       "",
       {{302, "https://h/q"}, {302, "http://h/r"}, {200}},
       {"HEAD https://u:***@h/p#frag | Authorization: Basic dTpwdw==",
        "HEAD https://h/q | Referer: https://h/p", "HEAD http://h/r"},
       ""},
      {"a relative Location keeps the user information",
       "http://u:pw@h/d/p",
       "",
       {{301, "q"}, {200}},
       {"HEAD http://u:***@h/d/p | Authorization: Basic dTpwdw==",
        "HEAD http://u:***@h/d/q | Authorization: Basic dTpwdw== | Referer: "
        "http://h/d/p"},
       ""},
      {"a redirect without Location is final",
       "http://h/p",
       "",
       {{302, ""}},
       {"HEAD http://h/p"},
       "http: 302 Status"},
      {"300 and 304 are never followed",
       "http://h/p",
       "",
       {{304, "/a"}},
       {"HEAD http://h/p"},
       "http: 304 Status"},
      {"an unparsable Location names the request that got it",
       "http://u:pw@h/p",
       "",
       {{302, "http://[::1"}},
       {"HEAD http://u:***@h/p | Authorization: Basic dTpwdw=="},
       "Head \"http://u:***@h/p\": failed to parse Location header "
       "\"http://[::1\": parse \"http://[::1\": missing ']' in host"},
      {"another scheme fails there",
       "http://h/p",
       "b",
       {{307, "ftp://h/f"}},
       {"POST http://h/p [b] | Content-Length: 1 | Accept-Encoding: gzip"},
       "Post \"ftp://h/f\": unsupported protocol scheme \"ftp\""},
      {"a failed hop names its own URL and the first method",
       "http://h/p",
       "b",
       {{302, "/a"}, {0, "", "connection refused"}},
       {"POST http://h/p [b] | Content-Length: 1 | Accept-Encoding: gzip",
        "GET http://h/a | Referer: http://h/p | Accept-Encoding: gzip"},
       "Post \"http://h/a\": connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeExchange fake(c.script);
    // The client tells time by the fake's clock, so the takes values in the script drive the
    // deadline.
    Client client(&fake, [&] { return fake.now; });
    StringSource body(c.body);
    // A body is passed only when the case names one; an empty string stands for no body.
    Error err = client.exchange(c.purl, "", *c.body ? &body : nullptr);
    EXPECT_EQ(err.message(), c.err);
    EXPECT_EQ(fake.seen, c.want);
  }
}

// Eleven redirects are scripted, but only ten requests go out. On the tenth hop n equals
// kMaxRequests, so the client names the tenth answer's Location, with its password masked, without
// requesting it.
TEST(Client, StopsAfterTenRequests) {
  std::vector<Answer> script;
  for (int i = 1; i <= 11; i++)
    script.push_back({302, "http://u:pw@h/" + std::to_string(i)});
  FakeExchange fake(script);
  Client client(&fake, [&] { return fake.now; });
  Error err = client.exchange("http://h/0", "", nullptr);
  EXPECT_EQ(err.message(),
            "Head \"http://u:***@h/10\": stopped after 10 redirects");
  EXPECT_EQ(fake.seen.size(), 10u);
}

// Trace with a limit of 1000 ms: hops taking 400 and 400 end at 800, below the deadline, so the
// third request goes out. Its 150 ms are never checked, because no check follows the last
// response. With hops of 600 and 400, the clock reaches 1000 before the third request, and now >=
// deadline fails, naming /b.
TEST(Client, DeadlineIsFixedAtTheFirstRequestAndCoversEveryHop) {
  const milliseconds limit(1000);
  const struct {
    const char* name;
    milliseconds limit;
    std::vector<Answer> script;
    size_t requests;
    const char* err;
  } cases[] = {
      {"hops within the limit",
       limit,
       {{302, "/a", "", milliseconds(400)},
        {302, "/b", "", milliseconds(400)},
        {200, "", "", milliseconds(150)}},
       3,
       ""},
      {"the limit runs out between hops: no further request",
       limit,
       {{302, "/a", "", milliseconds(600)},
        {302, "/b", "", milliseconds(400)},
        {200}},
       2,
       "Head \"http://h/b\": timeout (client time limit exceeded while "
       "awaiting headers)"},
      {"no limit: no deadline",
       milliseconds(0),
       {{302, "/a", "", std::chrono::hours(24)}, {200}},
       2,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeExchange fake(c.script);
    const steady_clock::time_point start = fake.now;
    Client client(&fake, [&] { return fake.now; });
    client.setTimeout(c.limit);
    Error err = client.exchange("http://h/p", "", nullptr);
    EXPECT_EQ(err.message(), c.err);
    ASSERT_EQ(fake.seen.size(), c.requests);
    // Every recorded hop carries the same deadline, start plus limit, because send sets it only
    // when n is 1.
    for (const auto& d : fake.deadlines) {
      if (c.limit.count() > 0) {
        ASSERT_TRUE(d);
        EXPECT_EQ(*d, start + c.limit);  // the same for every hop
      } else {
        // With a zero limit no deadline is ever set, so even a 24-hour hop passes.
        EXPECT_FALSE(d);
      }
    }
  }
}

// Answers 200 to everything and keeps what was sent.
struct Recorder : RoundTripper {
  // Always answering 200 means there are no redirects, so each exchange records exactly one method
  // and one body.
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
    // n is the smallest of the buffer space, the piece size due next and the bytes left. Once the
    // string is used up this yields 0 with no error, which ends readTail's loop.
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

// readTail reads up to 32768 bytes at a time into a 42768-byte buffer and cuts back to the last
// 10000 bytes whenever more have piled up. For example, 10001 one-byte reads reach had = 10001,
// and the memmove then drops the first byte.
TEST(Exchange, SendsTheTailOfTheSourceHoweverItArrives) {
  const struct {
    size_t len;
    std::vector<size_t> pieces;
  } cases[] = {
      {0, {100}},
      {1, {100}},
      {9999, {32768}},
      {10000, {32768}},
      {10001, {32768}},
      {10001, {1}},
      {25000, {7, 9993}},
      {100000, {32768}},
      {100000, {10000, 1, 30000}},
      {70001, {3, 32768, 65536}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.len) + " bytes, first piece " +
                 std::to_string(c.pieces[0]));
    std::string data;
    // The bytes follow a varied pattern, so a tail taken from the wrong offset usually differs
    // from the expected one.
    for (size_t i = 0; i < c.len; i++) data += static_cast<char>(i * 131 % 251);
    Recorder rt;
    Client client(&rt);
    PieceSource src(data, c.pieces);
    // The endpoint "0" only extends the URL; Recorder ignores it.
    ASSERT_FALSE(client.exchange("http://h/p", "0", &src));
    ASSERT_EQ(rt.bodies.size(), 1u);
    EXPECT_EQ(rt.methods[0], c.len == 0 ? "HEAD" : "POST");
    // The expected body is the last min(len, 10000) bytes, which is the empty string for an empty
    // source.
    EXPECT_TRUE(
        rt.bodies[0] ==
        data.substr(data.size() - std::min<size_t>(data.size(), 10000)));
  }
}

}  // namespace
}  // namespace ping
