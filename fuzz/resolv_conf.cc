// /etc/resolv.conf, and the names DNS is asked for.
//
// Input: a name to look up, a line feed, then the file's text.
#include "ping/resolve/resolv_conf.h"

#include <algorithm>
#include <string>

#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> f = fuzz::fields(fuzz::text(data, size), 2);
  ping::ResolvConf conf = ping::parseResolvConf(f[1], "host.fuzz.example");
  FUZZ_CHECK(!conf.servers.empty() && conf.servers.size() <= 3);
  FUZZ_CHECK(conf.ndots >= 0 && conf.ndots <= 15);
  FUZZ_CHECK(conf.timeout >= 1 && conf.timeout <= 30);
  FUZZ_CHECK(conf.attempts >= 1 && conf.attempts <= 5);
  for (const std::string& d : conf.search)
    FUZZ_CHECK(!d.empty() && d.back() != '.');

  std::string_view name = f[0];
  if (name.empty()) return 0;
  std::vector<std::string> names = ping::searchNames(name, conf);
  // The name itself is asked for once, whatever the search list holds.
  std::string bare(name);
  if (bare.back() == '.') bare.pop_back();
  if (bare.empty()) return 0;  // the root itself
  FUZZ_CHECK(std::count(names.begin(), names.end(), bare) >= 1);
  if (name.back() == '.') FUZZ_CHECK(names.size() == 1);
  return 0;
}
