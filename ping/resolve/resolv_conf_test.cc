/*
 * Checks parseResolvConf and searchNames against expected text. Each parsed ResolvConf goes
 * through show, which puts servers, search list, the three numbers and the set flags on one line,
 * so each case is a single EXPECT_EQ, and SCOPED_TRACE names the failing input. The file-reading
 * cases pass the hostname box.example.org, so the default search list shows up in their results.
 * The option and search-name cases pass an empty hostname, so their search list stays empty unless
 * the text gives one.
 */
#include "ping/resolve/resolv_conf.h"

#include <gtest/gtest.h>

namespace ping {
namespace {

// The settings in one line: "servers 10.0.0.53 search a b ndots 1 timeout 5
// attempts 2" and the flags that are set.
std::string show(const ResolvConf& c) {
  std::string s = "servers";
  for (const IpAddr& a : c.servers) s += " " + a.str();
  s += " search";
  for (const std::string& d : c.search) s += " " + d;
  s += " ndots " + std::to_string(c.ndots) + " timeout " +
       std::to_string(c.timeout) + " attempts " + std::to_string(c.attempts);
  // Flags appear in this fixed order, not in the order of the options line. reopen shows under its
  // field name, so "single-request-reopen", which sets both fields, reads "single-request reopen".
  for (auto [set, name] : {std::pair{c.rotate, "rotate"},
                           {c.singleRequest, "single-request"},
                           {c.reopen, "reopen"},
                           {c.useVc, "use-vc"},
                           {c.noReload, "no-reload"},
                           {c.edns0, "edns0"}})
    if (set) s += std::string(" ") + name;
  return s;
}

// Appended to every expectation of the first test, whose cases set no options, so any change to an
// option value shows up there too.
constexpr char kDefaults[] = "ndots 1 timeout 5 attempts 2";

// With no search or domain line, the hostname box.example.org gives the search list example.org,
// the part after its first dot. A text with no readable nameserver gives 127.0.0.1.
TEST(ResolvConf, ReadsTheFileAsTheCLibraryDoes) {
  const struct {
    const char *text, *want;
  } cases[] = {
      // Defaults: the local host, the domain of the host's name.
      {"", "servers 127.0.0.1 search example.org"},
      {"nameserver 10.0.0.53\n", "servers 10.0.0.53 search example.org"},
      {"nameserver 10.0.0.53\nnameserver fd00::53\nnameserver 10.0.0.54\n"
       "nameserver 10.0.0.55\n",
       "servers 10.0.0.53 fd00::53 10.0.0.54 search example.org"},
      {"nameserver fe80::53%eth0\n",
       "servers fe80::53%eth0 search example.org"},
      // A name server that does not read is skipped and takes no place.
      {"nameserver dns.example\nnameserver 10.0.0.53 # the office\n"
       "nameserver\nnameserver 10.0.0.256\nnameserver 10.0.0.54\n",
       "servers 10.0.0.53 10.0.0.54 search example.org"},
      {"nameserver dns.example\n", "servers 127.0.0.1 search example.org"},
      // domain and search replace each other; the last wins.
      {"search a.test b.test\n", "servers 127.0.0.1 search a.test b.test"},
      {"search a.test b.test.\tc.test \n",
       "servers 127.0.0.1 search a.test b.test c.test"},
      {"domain d.test\nsearch a.test\n", "servers 127.0.0.1 search a.test"},
      {"search a.test\ndomain d.test extra\n",
       "servers 127.0.0.1 search d.test"},
      {"search\n", "servers 127.0.0.1 search example.org"},
      {"search .\n", "servers 127.0.0.1 search"},
      // Keywords start the line and are followed by a blank.
      {" nameserver 10.0.0.53\n", "servers 127.0.0.1 search example.org"},
      {"nameserver:10.0.0.53\n", "servers 127.0.0.1 search example.org"},
      {"Nameserver 10.0.0.53\n", "servers 127.0.0.1 search example.org"},
      {"#nameserver 10.0.0.53\n;search a.test\n",
       "servers 127.0.0.1 search example.org"},
      {"nameserver\t10.0.0.53\r\nsearch\ta.test\r\n",
       "servers 10.0.0.53 search a.test"},
      {"sortlist 10.0.0.0/8\nbogus line\n",
       "servers 127.0.0.1 search example.org"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(show(parseResolvConf(c.text, "box.example.org")),
              std::string(c.want) + " " + kDefaults);
  }
}

TEST(ResolvConf, SearchListFromTheHostName) {
  const struct {
    const char *hostname, *want;
  } cases[] = {
      {"box.example.org", "example.org"},
      {"box", ""},
      {"", ""},
      {"box.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hostname);
    std::vector<std::string> want;
    // An empty want stands for an empty list: "box" has no dot, and "box." leaves an empty domain,
    // which domains drops.
    if (*c.want) want.push_back(c.want);
    EXPECT_EQ(parseResolvConf("", c.hostname).search, want);
  }
}

// Out-of-range values clamp: ndots:99 becomes 15, timeout:0 becomes 1. Unknown options such as
// inet6 or rotated change nothing.
TEST(ResolvConf, Options) {
  const struct {
    const char *text, *want;
  } cases[] = {
      {"options ndots:2\n", "ndots 2 timeout 5 attempts 2"},
      {"options ndots:2 timeout:1 attempts:3\n",
       "ndots 2 timeout 1 attempts 3"},
      {"options ndots:0\n", "ndots 0 timeout 5 attempts 2"},
      {"options ndots:99 timeout:99 attempts:99\n",
       "ndots 15 timeout 30 attempts 5"},
      {"options timeout:0 attempts:0\n", "ndots 1 timeout 1 attempts 1"},
      // Values are read as atoi() reads them.
      {"options ndots:3x\n", "ndots 3 timeout 5 attempts 2"},
      {"options ndots:x\n", "ndots 0 timeout 5 attempts 2"},
      {"options ndots:99999999999999999999\n", "ndots 15 timeout 5 attempts 2"},
      {"options ndots:2\noptions ndots:4\n", "ndots 4 timeout 5 attempts 2"},
      {"options rotate single-request use-vc no-reload edns0\n",
       "ndots 1 timeout 5 attempts 2 rotate single-request use-vc no-reload "
       "edns0"},
      {"options single-request-reopen\n",
       "ndots 1 timeout 5 attempts 2 single-request reopen"},
      {"options inet6 debug trust-ad rotated\n",
       "ndots 1 timeout 5 attempts 2"},
      {"options\n", "ndots 1 timeout 5 attempts 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(show(parseResolvConf(c.text, "")),
              std::string("servers 127.0.0.1 search ") + c.want);
  }
}

// ndots decides the order. "svc.sub" has one dot, so with ndots:2 (1 < 2) the search list comes
// first, while with the default ndots of 1 the bare name does.
TEST(ResolvConf, SearchNames) {
  const struct {
    const char *name, *conf, *want;
  } cases[] = {
      // Fewer dots than ndots: the search list first.
      {"svc", "search a.test b.test", "svc.a.test svc.b.test svc"},
      {"svc.sub", "search a.test\noptions ndots:2", "svc.sub.a.test svc.sub"},
      // As many dots as ndots or more: the name as it is first.
      {"svc.sub", "search a.test", "svc.sub svc.sub.a.test"},
      {"svc", "search a.test\noptions ndots:0", "svc svc.a.test"},
      // A trailing dot: only as it is.
      {"svc.test.", "search a.test", "svc.test"},
      {"svc.", "search a.test", "svc"},
      {".", "search a.test", ""},
      {"", "search a.test", ""},
      // No search list.
      {"svc", "", "svc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.conf);
    // Names are joined with single spaces, so an empty result compares as the empty string, as for
    // "." and an empty name.
    std::string got;
    for (const std::string& n :
         searchNames(c.name, parseResolvConf(c.conf, "")))
      got += (got.empty() ? "" : " ") + n;
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace ping
