/*
 * Checks the URL functions against literal expectations: exact error texts, parsed fields, the
 * written forms of one URL side by side, hosts beyond ASCII, redirect resolution and port values.
 * An expected message of "" stands for success, since each case compares err.message() directly.
 */
#include "ping/net/url.h"

#include <gtest/gtest.h>

namespace ping {
namespace {

TEST(Url, ParseErrors) {
  // A colon makes a scheme only after a leading letter, so "a:b/c:d" is opaque while "1a:b" fails
  // as a path with a colon. The password is masked even in URLs that fail to parse, with or
  // without a scheme. A colon inside a fragment, or a port beyond 65535, still lets the URL parse.
  const struct {
    const char *in, *want;
  } cases[] = {
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"http://h:x/p", R"(parse "http://h:x/p": invalid port ":x" after host)"},
      {"a:b/c:d", ""},  // a scheme, so an opaque URL
      {"1a:b",
       R"(parse "1a:b": first path segment in URL cannot contain colon)"},
      {"http://u:secret@h:x/",
       R"(parse "http://u:***@h:x/": invalid port ":x" after host)"},
      {"//u:secret@h:x/",
       R"(parse "//u:***@h:x/": invalid port ":x" after host)"},
      {"http://h/p#frag:x", ""},
      {"http://h/a%zz", R"(parse "http://h/a%zz": invalid URL escape "%zz")"},
      {"http://h/a%2", R"(parse "http://h/a%2": invalid URL escape "%2")"},
      {"http://h\x01/",
       "parse \"http://h\\x01/\": invalid control character in URL"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://h st/",
       R"(parse "http://h st/": invalid character " " in host name)"},
      {"http://h:99999999999999/#x:y", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Url u;
    Error err = parseUrl(c.in, u);
    EXPECT_EQ(err.message(), c.want);
  }
}

TEST(Url, PartsAndForms) {
  Url u;
  // Escapes in the user information decode into user and password, the scheme is lower-cased, and
  // host keeps its brackets and port.
  ASSERT_FALSE(
      parseUrl("HTTP://us%40r:p%40ss@[::1]:8080/a b/%2F?q=1 2#frag", u));
  EXPECT_EQ(u.scheme, "http");
  EXPECT_EQ(u.user, "us@r");
  EXPECT_EQ(u.password, "p@ss");
  EXPECT_EQ(u.host, "[::1]:8080");
  EXPECT_EQ(u.hostname(), "::1");
  EXPECT_EQ(u.portText(), "8080");
  EXPECT_EQ(u.port, 8080);
  // The space in the path is escaped as %20 in every form, the user is escaped again as "us%40r",
  // and "%2F" is written as it came. The query's space stays raw until wireUrl escapes it.
  EXPECT_EQ(u.redacted(), "http://us%40r:***@[::1]:8080/a%20b/%2F?q=1 2#frag");
  EXPECT_EQ(u.withoutUser(), "http://[::1]:8080/a%20b/%2F?q=1 2");
  EXPECT_EQ(u.wireUrl(), "http://[::1]:8080/a%20b/%2F?q=1%202");

  // With no path the target is "/"; with no port the text is empty and the number 0.
  ASSERT_FALSE(parseUrl("http://h", u));
  EXPECT_EQ(u.requestTarget(), "/");
  EXPECT_EQ(u.portText(), "");
  EXPECT_EQ(u.port, 0);
  // A "//" after the host starts a path, not a second host.
  ASSERT_FALSE(parseUrl("http://h//start", u));
  EXPECT_EQ(u.requestTarget(), "//start");
  ASSERT_FALSE(parseUrl("/start", u));
  EXPECT_EQ(u.scheme, "");
  EXPECT_EQ(u.redacted(), "/start");
  // An opaque URL has no host and is written back as it came.
  ASSERT_FALSE(parseUrl("http:opaque", u));
  EXPECT_EQ(u.host, "");
  EXPECT_EQ(u.redacted(), "http:opaque");
}

TEST(Url, InternationalNamesInTheirAsciiForm) {
  // Mixed case beyond ASCII folds to one ASCII form, and a trailing dot stays. Letters beyond
  // ASCII in the path leave the host alone. A symbol, or a byte that is not UTF-8, makes the host
  // fail.
  const struct {
    const char *in, *host, *err;
  } cases[] = {
      {"http://bücher.example/p", "xn--bcher-kva.example", ""},
      {"http://u:pw@BÜCHER.Example:8080/", "xn--bcher-kva.example:8080", ""},
      {"http://xn--bcher-kva.example/", "xn--bcher-kva.example", ""},
      {"http://bücher.example./", "xn--bcher-kva.example.", ""},
      {"http://[::1]:80/bücher", "[::1]:80", ""},
      // A symbol is no letter; nor is a byte that is not UTF-8.
      {"http://☃.example/", nullptr,
       R"(parse "http://☃.example/": invalid host name "☃.example")"},
      {"http://b\xfc"
       "cher.example/",
       nullptr,
       R"(parse "http://b\xfccher.example/": invalid host name "b\xfccher.example")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Url u;
    Error err = parseUrl(c.in, u);
    EXPECT_EQ(err.message(), c.err);
    // host is compared only when the parse succeeded.
    if (!err) {
      EXPECT_EQ(u.host, c.host);
    }
  }
  Url u;
  ASSERT_FALSE(parseUrl("http://bücher.example:8080/p", u));
  EXPECT_EQ(u.wireUrl(), "http://xn--bcher-kva.example:8080/p");
  EXPECT_EQ(u.redacted(), "http://xn--bcher-kva.example:8080/p");
}

TEST(Url, ResolvesLocations) {
  const struct {
    // A relative path replaces the last segment and drops dot segments. An empty reference keeps
    // the base with its query, and "//" keeps only the scheme. User information survives a
    // relative reference but not an absolute one.
    const char *base, *ref, *want;
  } cases[] = {
      {"http://h/rel/r301", "dest2?x=1", "http://h/rel/dest2?x=1"},
      {"http://h/a/b", "../c", "http://h/c"},
      {"http://h/a/b", "/x/./y/../z", "http://h/x/z"},
      {"http://h/a?q", "", "http://h/a?q"},
      {"http://h/a?q", "?r", "http://h/a?r"},
      {"https://h/a", "//other:81/p", "https://other:81/p"},
      {"http://u:p@h/a", "b", "http://u:***@h/b"},  // user kept when relative
      {"http://u:p@h/a", "http://h2/b", "http://h2/b"},
      {"http://h/a", "ftp://h/b", "ftp://h/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.ref);
    Url base, out;
    ASSERT_FALSE(parseUrl(c.base, base));
    ASSERT_FALSE(resolveUrl(base, c.ref, out));
    // Compared through redacted, so a kept password shows as ***.
    EXPECT_EQ(out.redacted(), c.want);
  }
  Url base, out;
  ASSERT_FALSE(parseUrl("http://h/", base));
  // The error names the failing reference, not the base.
  EXPECT_EQ(resolveUrl(base, "http://[::1", out).message(),
            R"(parse "http://[::1": missing ']' in host)");
}

// Any digits parse, as a URL stays valid whatever its port; only a number
// that makes a port is one.
TEST(Url, PortNumber) {
  // text is what portText returns and port the number; digits beyond 65535 keep their text while
  // port becomes -1.
  const struct {
    const char* url;
    const char* text;
    int port;
  } cases[] = {
      {"http://h/p", "", 0},
      {"http://h:/p", "", 0},
      {"http://h:8080/p", "8080", 8080},
      {"http://[::1]:443", "443", 443},
      {"http://h:65535", "65535", 65535},
      {"http://h:65536", "65536", -1},
      {"http://h:80800/x", "80800", -1},
      {"http://h:99999999999999999999", "99999999999999999999", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Url u;
    ASSERT_FALSE(parseUrl(c.url, u));
    EXPECT_EQ(u.portText(), c.text);
    EXPECT_EQ(u.port, c.port);
  }
  // A relative Location keeps the port of the URL it is resolved against.
  Url base, out;
  ASSERT_FALSE(parseUrl("http://h:8080/a", base));
  ASSERT_FALSE(resolveUrl(base, "b", out));
  EXPECT_EQ(out.port, 8080);
  ASSERT_FALSE(resolveUrl(base, "//g:81/b", out));
  EXPECT_EQ(out.port, 81);
}

TEST(Url, RedactPasswordWithoutParsing) {
  // Only user information in an authority after "//" is masked. A user without a password, a query
  // holding ":" and "@", and a plain path are left alone.
  EXPECT_EQ(redactPassword("http://u:pw@h:x/p"), "http://u:***@h:x/p");
  EXPECT_EQ(redactPassword("http://u@h/p"), "http://u@h/p");
  EXPECT_EQ(redactPassword("http://h/p?a=b:c@d"), "http://h/p?a=b:c@d");
  EXPECT_EQ(redactPassword("/chain/10"), "/chain/10");
  EXPECT_EQ(redactPassword("//u:pw@h/p"), "//u:***@h/p");
  EXPECT_EQ(redactPassword("x//u:pw@h"), "x//u:***@h");
}

}  // namespace
}  // namespace ping
