/*
 * Implements the ASCII text helpers: a decimal parser that checks for overflow, splitting and
 * word-finding that return views into the caller's string, trimming, and case folding. All case
 * work goes through lowerChar, so the locale never matters. Returned views point into s and stay
 * valid only as long as the caller's buffer does.
 */
#include "ping/base/text.h"

#include <algorithm>

namespace ping {

Error parseUint(std::string_view s, uint64_t max, uint64_t& out) {
  if (s.empty()) return Error::New("invalid number");
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return Error::New("invalid number");
    // v * 10 + d <= max exactly when v <= (max - d) / 10, which cannot
    // overflow.
    uint64_t d = static_cast<uint64_t>(c - '0');
    // The check d > max keeps max - d from wrapping. Example with max 10 and "11": after the first
    // digit v is 1; then d is 1, (10-1)/10 is 0, and 1 > 0 gives out of range.
    if (d > max || v > (max - d) / 10) return Error::New("number out of range");
    v = v * 10 + d;
  }
  out = v;
  return {};
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> pieces;
  for (;;) {
    size_t at = s.find(sep);
    pieces.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    s.remove_prefix(at + 1);
  }
}

std::vector<std::string_view> words(std::string_view s,
                                    std::string_view blanks) {
  std::vector<std::string_view> out;
  for (size_t i = s.find_first_not_of(blanks); i != std::string_view::npos;
       i = s.find_first_not_of(blanks, i)) {
    // When the last word runs to the end, find_first_of gives npos; min clamps it to s.size(), so
    // e - i is the word's length.
    size_t e = std::min(s.find_first_of(blanks, i), s.size());
    out.push_back(s.substr(i, e - i));
    i = e;
  }
  return out;
}

std::string_view trim(std::string_view s) {
  size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  // find_last_not_of cannot return npos here, since b already found a non-blank byte.
  return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = lowerChar(c);
  return r;
}

std::string lowerFirst(std::string s) {
  // An uppercase second byte marks an acronym: "SSL" stays as it is, while "X" has no second byte
  // and becomes "x".
  if (!s.empty() && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
    s[0] = lowerChar(s[0]);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (lowerChar(a[i]) != lowerChar(b[i])) return false;
  return true;
}

}  // namespace ping
