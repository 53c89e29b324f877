// The "hosts" line of /etc/nsswitch.conf.
//
// Input: the file's text.
#include <set>

#include "fuzz/fuzz.h"
#include "ping/resolve/nsswitch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::text(data, size);
  std::vector<ping::HostSource> sources = ping::parseNsswitch(text);
  // Never nowhere to look, and each source at most once.
  FUZZ_CHECK(!sources.empty() && sources.size() <= 2);
  FUZZ_CHECK(std::set<ping::HostSource>(sources.begin(), sources.end()).size() ==
             sources.size());
  // Without a hosts line at all: files, then DNS.
  if (text.find("hosts") == std::string_view::npos)
    FUZZ_CHECK(sources == (std::vector<ping::HostSource>{
                              ping::HostSource::kFiles, ping::HostSource::kDns}));
  return 0;
}
