/*
 * Keeps the names and addresses of hosts-file text for lookup. parseHosts and find both pass names
 * through key, so case and a trailing dot make no difference.
 */
#include "ping/resolve/hosts.h"

#include <algorithm>

#include "ping/base/text.h"

namespace ping {
namespace {

// Removes one trailing dot and lower-cases, so "Svc.Example." becomes "svc.example".
std::string key(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  return lower(name);
}

}  // namespace

std::vector<IpAddr> HostsTable::find(std::string_view name) const {
  auto it = byName_.find(key(name));
  return it == byName_.end() ? std::vector<IpAddr>{} : it->second;
}

void HostsTable::add(std::string_view name, const IpAddr& addr) {
  std::string k = key(name);
  // A name that is empty once normalized, such as ".", is not stored.
  if (k.empty()) return;
  std::vector<IpAddr>& v = byName_[k];
  // An address repeated for a name is kept once, at its first position.
  if (std::find(v.begin(), v.end(), addr) == v.end()) v.push_back(addr);
}

HostsTable parseHosts(std::string_view text) {
  HostsTable t;
  for (std::string_view line : split(text, '\n')) {
    // Everything from '#' on is dropped before splitting, so "svc#other" yields the name "svc".
    std::vector<std::string_view> w = words(line.substr(0, line.find('#')));
    if (w.size() < 2) continue;
    std::optional<IpAddr> addr = parseIp(w[0]);
    if (!addr) continue;
    for (size_t i = 1; i < w.size(); i++) t.add(w[i], *addr);
  }
  return t;
}

}  // namespace ping
