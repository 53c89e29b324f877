#include "ping/resolve/hosts.h"

#include <gtest/gtest.h>

namespace ping {
namespace {

std::string addrs(const HostsTable& t, const char* name) {
  std::string s;
  for (const IpAddr& a : t.find(name)) s += (s.empty() ? "" : " ") + a.str();
  return s;
}

TEST(Hosts, FindsEveryAddressOfAName) {
  const struct {
    const char *text, *name, *want;
  } cases[] = {
      {"10.0.0.1 svc\n", "svc", "10.0.0.1"},
      {"10.0.0.1 svc\n", "other", ""},
      {"", "svc", ""},
      // Aliases, and every line naming it, in the order of the file.
      {"10.0.0.1 svc.example svc alias\n", "alias", "10.0.0.1"},
      {"10.0.0.1 a\nfd00::1 b a\n10.0.0.2 a\n", "a",
       "10.0.0.1 fd00::1 10.0.0.2"},
      {"10.0.0.1 a\n10.0.0.1 a\n", "a", "10.0.0.1"},
      // Case and a trailing dot make no difference.
      {"10.0.0.1 Svc.Example\n", "svc.EXAMPLE", "10.0.0.1"},
      {"10.0.0.1 svc.example\n", "svc.example.", "10.0.0.1"},
      {"10.0.0.1 svc.example.\n", "svc.example", "10.0.0.1"},
      // IPv6, with a zone.
      {"::1 localhost ip6-localhost\n", "ip6-localhost", "::1"},
      {"fe80::1%eth0 router\n", "router", "fe80::1%eth0"},
      {"fe80::1%2 router\n", "router", "fe80::1%2"},
      // Comments, blanks, CR LF.
      {"# 10.0.0.1 svc\n", "svc", ""},
      {"10.0.0.1 svc # other\n", "other", ""},
      {"10.0.0.1 svc#other\n", "svc", "10.0.0.1"},
      {"\t10.0.0.1\t svc \r\n", "svc", "10.0.0.1"},
      {"10.0.0.1 a\r\n10.0.0.2 b\r\n", "b", "10.0.0.2"},
      // Lines the C library skips.
      {"10.0.0.1\n", "10.0.0.1", ""},
      {"10.0.0 svc\n", "svc", ""},
      {"127.1 svc\n", "svc", ""},
      {"10.0.0.256 svc\n", "svc", ""},
      {"svc 10.0.0.1\n", "10.0.0.1", ""},
      {"fe80::1% svc\n", "svc", ""},
      {"garbage\n10.0.0.1 svc\n", "svc", "10.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.name);
    EXPECT_EQ(addrs(parseHosts(c.text), c.name), c.want);
  }
}

}  // namespace
}  // namespace ping
