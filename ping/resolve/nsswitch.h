// The "hosts" line of /etc/nsswitch.conf: where names are looked up, in
// which order.
#pragma once

#include <string_view>
#include <vector>

namespace ping {

enum class HostSource {
  kFiles,  // /etc/hosts
  kDns,
};

// The sources of the last "hosts" line of text (the file's content), each
// once. A source other than "files" and "dns" counts as "dns" when the line
// names no "dns", and is ignored otherwise; actions in brackets are skipped.
// No line, or a line naming nothing, gives files, then dns. Pure.
std::vector<HostSource> parseNsswitch(std::string_view text);

}  // namespace ping
