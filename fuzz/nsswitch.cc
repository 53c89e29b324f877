// The "hosts" line of /etc/nsswitch.conf.
//
// Input: the file's text.
#include "ping/resolve/nsswitch.h"

#include <algorithm>
#include <set>

#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ping::HostSource;
  using ping::SourceAction;
  std::string_view text = fuzz::text(data, size);
  std::vector<ping::SourceRule> rules = ping::parseNsswitch(text);
  std::vector<HostSource> sources;
  for (const ping::SourceRule& r : rules) {
    sources.push_back(r.source);
    // Merging follows a success only.
    for (size_t s = 1; s < r.actions.size(); s++)
      FUZZ_CHECK(r.actions[s] != SourceAction::kMerge);
  }
  // Never nowhere to look, and each source at most once.
  FUZZ_CHECK(!sources.empty() && sources.size() <= 2);
  FUZZ_CHECK(std::set<HostSource>(sources.begin(), sources.end()).size() ==
             sources.size());
  // Without a hosts line at all: files, then DNS, with the usual actions.
  if (text.find("hosts") == std::string_view::npos)
    FUZZ_CHECK(rules == (std::vector<ping::SourceRule>{{HostSource::kFiles},
                                                       {HostSource::kDns}}));
  return 0;
}
