#include "ping/resolve/nsswitch.h"

#include <algorithm>
#include <optional>
#include <string>

#include "ping/base/text.h"

namespace ping {
namespace {

// The words of a service list, without the bracketed actions between them
// ("[NOTFOUND=return]", which may hold blanks).
std::vector<std::string_view> services(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    if (isBlank(s[i])) {
      i++;
    } else if (s[i] == '[') {
      size_t end = s.find(']', i);
      i = end == std::string_view::npos ? s.size() : end + 1;
    } else {
      size_t b = i;
      while (i < s.size() && !isBlank(s[i]) && s[i] != '[') i++;
      out.push_back(s.substr(b, i - b));
    }
  }
  return out;
}

}  // namespace

std::vector<HostSource> parseNsswitch(std::string_view text) {
  // The services of the last "hosts" line; the C library also reads the
  // file to its end and keeps the last.
  std::optional<std::vector<std::string_view>> words;
  for (std::string_view line : split(text, '\n')) {
    line = line.substr(0, line.find('#'));
    size_t b = 0;
    while (b < line.size() && isBlank(line[b])) b++;
    size_t e = b;
    while (e < line.size() && !isBlank(line[e]) && line[e] != ':') e++;
    if (line.substr(b, e - b) != "hosts") continue;
    while (e < line.size() && (isBlank(line[e]) || line[e] == ':')) e++;
    words = services(line.substr(e));
  }
  bool namesDns = words && std::count(words->begin(), words->end(), "dns") > 0;
  std::vector<HostSource> out;
  if (words) {
    for (std::string_view w : *words) {
      HostSource s;
      if (w == "files")
        s = HostSource::kFiles;
      else if (w == "dns" || !namesDns)
        s = HostSource::kDns;
      else
        continue;
      if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    }
  }
  if (out.empty()) out = {HostSource::kFiles, HostSource::kDns};
  return out;
}

}  // namespace ping
