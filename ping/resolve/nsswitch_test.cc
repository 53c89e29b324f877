#include "ping/resolve/nsswitch.h"

#include <gtest/gtest.h>

namespace ping {
namespace {

TEST(Nsswitch, HostsLineGivesTheSourcesInOrder) {
  using enum HostSource;
  const struct {
    const char* text;
    std::vector<HostSource> want;
  } cases[] = {
      {"", {kFiles, kDns}},
      {"passwd: files\n", {kFiles, kDns}},
      {"hosts:\n", {kFiles, kDns}},
      {"hosts: [NOTFOUND=return]\n", {kFiles, kDns}},
      {"hosts: files dns\n", {kFiles, kDns}},
      {"hosts: dns files\n", {kDns, kFiles}},
      {"hosts: files\n", {kFiles}},
      {"hosts: dns\n", {kDns}},
      // Another source stands for DNS only when the line names none.
      {"hosts: files myhostname\n", {kFiles, kDns}},
      {"hosts: mdns4_minimal files\n", {kDns, kFiles}},
      {"hosts: resolve myhostname files\n", {kDns, kFiles}},
      {"hosts: files mdns4_minimal [NOTFOUND=return] dns myhostname\n",
       {kFiles, kDns}},
      {"hosts: files [ NOTFOUND = return ] dns\n", {kFiles, kDns}},
      {"hosts: dns dns files files\n", {kDns, kFiles}},
      // Layout: blanks before the name, no colon, tabs, CR LF, comments.
      {"  hosts:\tdns\tfiles\r\n", {kDns, kFiles}},
      {"hosts dns files\n", {kDns, kFiles}},
      {"hosts: dns # files\n", {kDns}},
      {"# hosts: dns\n", {kFiles, kDns}},
      {"hostsx: dns\nxhosts: dns\n", {kFiles, kDns}},
      // The last hosts line counts.
      {"hosts: dns\nhosts: files\n", {kFiles}},
      {"hosts: dns\nhosts:\n", {kFiles, kDns}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseNsswitch(c.text), c.want);
  }
}

}  // namespace
}  // namespace ping
