// The resolution of a redirect's Location against the URL of the request
// that got it.
//
// Input: the request URL, a line feed, the Location.
#include <string>

#include "fuzz/fuzz.h"
#include "ping/base/text.h"
#include "ping/net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> f = fuzz::fields(fuzz::text(data, size), 2);
  ping::Url base, ref, out;
  // A request URL has an http or https scheme and a host; no other is sent.
  if (ping::parseUrl(f[0], base) || base.host.empty() ||
      (base.scheme != "http" && base.scheme != "https"))
    return 0;
  bool refOk = !ping::parseUrl(f[1], ref);
  ping::Error err = ping::resolveUrl(base, f[1], out);
  // Only a Location that does not parse fails.
  FUZZ_CHECK(refOk == !err);
  if (err) return 0;

  FUZZ_CHECK(out.scheme == (ref.scheme.empty() ? base.scheme : ref.scheme));
  bool relative = ref.scheme.empty() && ref.host.empty() && !ref.hasUser;
  if (relative && ref.opaque.empty()) {
    // Host and user information stay those of the request.
    FUZZ_CHECK(out.host == base.host);
    FUZZ_CHECK(out.hasUser == base.hasUser && out.user == base.user &&
               out.password == base.password);
  }
  if (out.opaque.empty()) {
    // No dot segments are left in a resolved path.
    FUZZ_CHECK(out.path.empty() || out.path[0] == '/');
    for (std::string_view seg : ping::split(out.path, '/'))
      FUZZ_CHECK(seg != "." && seg != "..");
  }

  // The URL the next hop's messages show reads back as the same one.
  std::string shown = out.redacted();
  ping::Url again;
  FUZZ_CHECK(!ping::parseUrl(shown, again));
  FUZZ_CHECK(again.scheme == out.scheme && again.host == out.host &&
             again.user == out.user && again.query == out.query);
  FUZZ_CHECK(again.redacted() == shown);
  return 0;
}
