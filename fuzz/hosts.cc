// /etc/hosts.
//
// Input: a name to look up, a line feed, then the file's text.
#include "ping/resolve/hosts.h"

#include <string>

#include "fuzz/fuzz.h"
#include "ping/base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> f = fuzz::fields(fuzz::text(data, size), 2);
  std::string_view name = f[0];
  ping::HostsTable table = ping::parseHosts(f[1]);
  std::vector<ping::IpAddr> found = table.find(name);
  // Case and a trailing dot change nothing.
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  FUZZ_CHECK(table.find(upper) == found);
  if (!name.empty() && name.back() != '.')
    FUZZ_CHECK(table.find(std::string(name) + ".") == found);
  // Every address found is one that reads back as itself.
  for (const ping::IpAddr& a : found) {
    std::optional<ping::IpAddr> again = ping::parseIp(a.str());
    FUZZ_CHECK(again && *again == a);
  }
  return 0;
}
