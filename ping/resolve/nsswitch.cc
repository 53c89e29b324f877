#include "ping/resolve/nsswitch.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "ping/base/text.h"

namespace ping {
namespace {

using Actions = std::array<SourceAction, 4>;

std::string_view skipBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s[0])) s.remove_prefix(1);
  return s;
}

// The run of letters at the start of s, taken off it.
std::string_view letters(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && isAlpha(s[n])) n++;
  std::string_view w = s.substr(0, n);
  s.remove_prefix(n);
  return w;
}

template <typename T, size_t N>
std::optional<T> named(std::string_view word,
                       const std::pair<const char*, T> (&names)[N]) {
  for (const auto& [name, value] : names)
    if (iequals(word, name)) return value;
  return std::nullopt;
}

// Applies the items inside one pair of brackets, "NOTFOUND=return
// !UNAVAIL = continue", to a; stops at the first that does not read.
void applyActions(std::string_view s, Actions& a) {
  static const std::pair<const char*, SourceStatus> kStatuses[] = {
      {"success", SourceStatus::kSuccess},
      {"notfound", SourceStatus::kNotFound},
      {"unavail", SourceStatus::kUnavail},
      {"tryagain", SourceStatus::kTryAgain}};
  static const std::pair<const char*, SourceAction> kActions[] = {
      {"return", SourceAction::kReturn},
      {"continue", SourceAction::kContinue},
      {"merge", SourceAction::kMerge}};
  for (s = skipBlanks(s); !s.empty(); s = skipBlanks(s)) {
    bool negated = s[0] == '!';
    if (negated) s = skipBlanks(s.substr(1));
    std::optional<SourceStatus> status = named(letters(s), kStatuses);
    s = skipBlanks(s);
    if (!status || s.empty() || s[0] != '=') return;
    s = skipBlanks(s.substr(1));
    std::optional<SourceAction> action = named(letters(s), kActions);
    if (!action) return;
    if (*action == SourceAction::kMerge &&
        (negated || *status != SourceStatus::kSuccess))
      continue;
    for (size_t i = 0; i < a.size(); i++)
      if ((i == static_cast<size_t>(*status)) != negated) a[i] = *action;
  }
}

// The services of a service list with the actions after each.
std::vector<std::pair<std::string_view, Actions>> services(std::string_view s) {
  std::vector<std::pair<std::string_view, Actions>> out;
  size_t i = 0;
  while (i < s.size()) {
    if (isBlank(s[i])) {
      i++;
    } else if (s[i] == '[') {
      size_t end = std::min(s.find(']', i), s.size());
      // Actions before the first service belong to none.
      if (!out.empty())
        applyActions(s.substr(i + 1, end - i - 1), out.back().second);
      i = end + 1;
    } else {
      size_t b = i;
      while (i < s.size() && !isBlank(s[i]) && s[i] != '[') i++;
      out.emplace_back(s.substr(b, i - b), SourceRule{}.actions);
    }
  }
  return out;
}

}  // namespace

std::vector<SourceRule> parseNsswitch(std::string_view text) {
  // The services of the last "hosts" line; the C library also reads the
  // file to its end and keeps the last.
  std::optional<std::vector<std::pair<std::string_view, Actions>>> line;
  for (std::string_view l : split(text, '\n')) {
    l = l.substr(0, l.find('#'));
    size_t b = 0;
    while (b < l.size() && isBlank(l[b])) b++;
    size_t e = b;
    while (e < l.size() && !isBlank(l[e]) && l[e] != ':') e++;
    if (l.substr(b, e - b) != "hosts") continue;
    while (e < l.size() && (isBlank(l[e]) || l[e] == ':')) e++;
    line = services(l.substr(e));
  }
  std::vector<SourceRule> out;
  if (line) {
    bool namesDns = std::any_of(line->begin(), line->end(),
                                [](const auto& s) { return s.first == "dns"; });
    for (const auto& [name, actions] : *line) {
      HostSource s;
      if (name == "files")
        s = HostSource::kFiles;
      else if (name == "dns" || !namesDns)
        s = HostSource::kDns;
      else
        continue;
      if (std::none_of(out.begin(), out.end(),
                       [&](const SourceRule& r) { return r.source == s; }))
        out.push_back({s, actions});
    }
  }
  if (out.empty()) out = {{HostSource::kFiles}, {HostSource::kDns}};
  return out;
}

}  // namespace ping
