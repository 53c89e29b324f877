// The "hosts" line of /etc/nsswitch.conf: where names are looked up, in
// which order, and what each outcome leads to.
#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace ping {

enum class HostSource {
  kFiles,  // /etc/hosts
  kDns,
};

// What the lookup in a source came to, in the C library's terms: found;
// not there; the source could not be asked (/etc/hosts unreadable, no name
// server answered); it answered with a failure.
enum class SourceStatus { kSuccess, kNotFound, kUnavail, kTryAgain };

// What follows a status: the lookup ends with this source's outcome; goes
// on to the next source; or goes on and adds the next source's addresses
// to this one's (for kSuccess only).
enum class SourceAction { kReturn, kContinue, kMerge };

// A source of the line with the actions written after it.
struct SourceRule {
  HostSource source;
  // By SourceStatus; unless written otherwise, return on success and go on
  // after anything else.
  std::array<SourceAction, 4> actions = {
      SourceAction::kReturn, SourceAction::kContinue, SourceAction::kContinue,
      SourceAction::kContinue};

  SourceAction after(SourceStatus s) const {
    return actions[static_cast<size_t>(s)];
  }
  friend bool operator==(const SourceRule&, const SourceRule&) = default;
};

// The sources of the last "hosts" line of text (the file's content), each
// once. A source other than "files" and "dns" counts as "dns" when the line
// names no "dns", and is ignored otherwise, with its actions. Actions come
// in brackets after a source, "[NOTFOUND=return]", several to a bracket;
// "!" before a status gives the action to every other status, names of
// statuses and actions compare without regard to case, "merge" holds for
// SUCCESS alone, and what does not read is skipped. A source named twice
// keeps its first actions. No line, or a line naming nothing, gives files,
// then dns. Pure.
std::vector<SourceRule> parseNsswitch(std::string_view text);

}  // namespace ping
