#include "ping/resolve/nsswitch.h"

#include <gtest/gtest.h>

namespace ping {
namespace {

std::vector<HostSource> sources(const std::vector<SourceRule>& rules) {
  std::vector<HostSource> out;
  for (const SourceRule& r : rules) out.push_back(r.source);
  return out;
}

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
    EXPECT_EQ(sources(parseNsswitch(c.text)), c.want);
  }
}

TEST(Nsswitch, ActionsFollowTheirSource) {
  using enum SourceAction;
  using Actions = std::array<SourceAction, 4>;
  // Success, not found, unavailable, try again.
  const Actions usual = {kReturn, kContinue, kContinue, kContinue};
  const struct {
    const char* text;
    std::vector<Actions> want;  // of each source, in order
  } cases[] = {
      {"hosts: files dns\n", {usual, usual}},
      {"hosts: files [NOTFOUND=return] dns\n",
       {{kReturn, kReturn, kContinue, kContinue}, usual}},
      {"hosts: files dns [UNAVAIL=return TRYAGAIN=return]\n",
       {usual, {kReturn, kContinue, kReturn, kReturn}}},
      {"hosts: dns [!UNAVAIL=return] files\n",
       {{kReturn, kReturn, kContinue, kReturn}, usual}},
      {"hosts: files [SUCCESS=merge] dns\n",
       {{kMerge, kContinue, kContinue, kContinue}, usual}},
      {"hosts: files [success=continue] [NotFound = Return] dns\n",
       {{kContinue, kReturn, kContinue, kContinue}, usual}},
      // merge holds for success alone; a word that does not read ends the
      // bracket, keeping what came before it.
      {"hosts: files [NOTFOUND=merge !SUCCESS=merge] dns\n", {usual, usual}},
      {"hosts: files [NOTFOUND=return UNAVAIL=stop TRYAGAIN=return] dns\n",
       {{kReturn, kReturn, kContinue, kContinue}, usual}},
      {"hosts: files [NOTFOUND] dns\n", {usual, usual}},
      // Actions of an ignored source, or of none, act on nothing; a source
      // named again keeps its first actions.
      {"hosts: files mdns4_minimal [NOTFOUND=return] dns\n", {usual, usual}},
      {"hosts: [NOTFOUND=return] files dns\n", {usual, usual}},
      {"hosts: files dns files [NOTFOUND=return]\n", {usual, usual}},
      // Another source standing for DNS brings its actions along.
      {"hosts: files myhostname [NOTFOUND=return]\n",
       {usual, {kReturn, kReturn, kContinue, kContinue}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<Actions> got;
    for (const SourceRule& r : parseNsswitch(c.text)) got.push_back(r.actions);
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace ping
