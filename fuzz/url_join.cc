// The joining of the ping URL and a report's suffix: plain text work, done
// before anything is parsed.
//
// Input: the ping URL.
#include <string>

#include "fuzz/fuzz.h"
#include "ping/net/url.h"
#include "ping/report/client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view purl = fuzz::text(data, size);
  std::string_view base = purl;
  if (base.ends_with('/')) base.remove_suffix(1);  // one only
  for (std::string_view suffix : {"", "start", "fail", "0", "-1", "255"}) {
    std::string joined = ping::requestUrl(purl, suffix);
    std::string want(base);
    if (!suffix.empty()) want += "/" + std::string(suffix);
    FUZZ_CHECK(joined == want);

    // With neither query nor fragment, the suffix is a last path segment
    // of its own.
    ping::Url u, b;
    if (suffix.empty() || purl.find_first_of("?#") != purl.npos ||
        ping::parseUrl(base, b) || b.host.empty())
      continue;
    FUZZ_CHECK(!ping::parseUrl(joined, u));
    FUZZ_CHECK(u.host == b.host &&
               u.path == b.path + "/" + std::string(suffix));
  }
  return 0;
}
