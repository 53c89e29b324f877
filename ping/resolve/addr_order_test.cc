/*
 * Checks destination ordering case by case with hand-picked source addresses, so that no network
 * is needed, and checks sourceAddress against the running system's loopback routes. Each table row
 * gives the destinations in answer order, each paired with its source, and the order
 * sortDestinations must leave them in.
 */
#include "ping/resolve/addr_order.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include "ping/base/text.h"

namespace ping {
namespace {

TEST(AddrOrder, SortsDestinationsAsRfc6724Section6) {
  // Each destination with its source, "-" for none.
  const struct {
    const char* name;
    // Each destination and its source text; "-" stands for no route.
    std::vector<std::pair<const char*, const char*>> in;
    // Compared with the sorted addresses' str() text, so entries must be written in exactly the
    // form str() prints.
    std::vector<const char*> want;
  } cases[] = {
      {"unusable destinations last",
       {{"2001:db8::1", "-"}, {"10.1.2.3", "10.1.2.4"}},
       {"10.1.2.3", "2001:db8::1"}},
      {"matching scope: a link-local IPv4 source for a global destination",
       {{"198.51.100.121", "169.254.13.78"},
        {"2001:db8:1::1", "2001:db8:1::2"}},
       {"2001:db8:1::1", "198.51.100.121"}},
      {"matching scope: a link-local IPv6 source for a global destination",
       {{"2001:db8:1::1", "fe80::1"}, {"198.51.100.121", "198.51.100.117"}},
       {"198.51.100.121", "2001:db8:1::1"}},
      {"matching label: 6to4 to 6to4",
       {{"2001:db8:1::1", "2002:c633:6401::2"},
        {"2002:c633:6401::1", "2002:c633:6401::2"}},
       {"2002:c633:6401::1", "2001:db8:1::1"}},
      {"higher precedence: global IPv6 before IPv4",
       {{"10.1.2.3", "10.1.2.4"}, {"2001:db8:1::1", "2001:db8:1::2"}},
       {"2001:db8:1::1", "10.1.2.3"}},
      {"higher precedence: IPv4 before a unique local address",
       {{"fd00::10", "fd00::10"}, {"10.0.0.10", "10.0.0.10"}},
       {"10.0.0.10", "fd00::10"}},
      {"higher precedence: ::1 before 127.0.0.1",
       {{"127.0.0.1", "127.0.0.1"}, {"::1", "::1"}},
       {"::1", "127.0.0.1"}},
      {"smaller scope",
       {{"2001:db8:1::1", "2001:db8:1::2"}, {"fe80::1", "fe80::2"}},
       {"fe80::1", "2001:db8:1::1"}},
      {"longest matching prefix between IPv6 addresses",
       {{"2001:db8:3ffe::1", "2001:db8:1::2"},
        {"2001:db8:1::1", "2001:db8:1::2"}},
       {"2001:db8:1::1", "2001:db8:3ffe::1"}},
      {"no prefix rule between IPv4 addresses: the answer's order stays",
       {{"198.51.100.7", "10.1.2.4"}, {"10.1.2.3", "10.1.2.4"}},
       {"198.51.100.7", "10.1.2.3"}},
      {"otherwise stable",
       {{"10.0.0.3", "10.0.0.9"},
        {"10.0.0.1", "10.0.0.9"},
        {"10.0.0.2", "-"},
        {"10.0.0.4", "10.0.0.9"}},
       {"10.0.0.3", "10.0.0.1", "10.0.0.4", "10.0.0.2"}},
  };
  for (const auto& c : cases) {
    // Names the failing case in any expectation reported during this iteration.
    SCOPED_TRACE(c.name);
    std::vector<IpAddr> dests;
    std::vector<std::optional<IpAddr>> srcs;
    for (auto [d, s] : c.in) {
      // Dereferenced unchecked, so every destination in the table must parse.
      dests.push_back(*parseIp(d));
      // Building srcs alongside dests keeps the two the same length, so every destination gets its
      // own entry.
      srcs.push_back(std::string_view(s) == "-" ? std::nullopt : parseIp(s));
    }
    sortDestinations(dests, srcs);
    std::vector<std::string> got, want(c.want.begin(), c.want.end());
    for (const IpAddr& a : dests) got.push_back(a.str());
    EXPECT_EQ(got, want);
  }
}

TEST(AddrOrder, SourceAddressComesFromTheRoute) {
  EXPECT_EQ(sourceAddress(*parseIp("127.0.0.1")), parseIp("127.0.0.1"));
  EXPECT_EQ(sourceAddress(*parseIp("127.3.4.5")), parseIp("127.0.0.1"));
  EXPECT_EQ(sourceAddress(*parseIp("::1")), parseIp("::1"));
  // A zone naming no interface gives no socket address at all.
  EXPECT_EQ(sourceAddress(*parseIp("fe80::1%no-such-if")), std::nullopt);
}

}  // namespace
}  // namespace ping
