// Small text work shared by the parsers: character classes, decimal
// numbers, lists, blanks and case, all in ASCII whatever the locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ping/error.h"

namespace ping {

// Blanks: space, tab, CR, LF, VT, FF.
inline constexpr std::string_view kBlanks = " \t\r\n\v\f";

constexpr bool isBlank(char c) { return kBlanks.find(c) != kBlanks.npos; }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }
constexpr bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char lowerChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Reads s as an unsigned decimal number of at most max: one or more ASCII
// digits and nothing else (no sign, blank, separator or prefix); leading
// zeros count for nothing. Fails with "invalid number" or "number out of
// range" without looking further.
Error parseUint(std::string_view s, uint64_t max, uint64_t& out);

// The pieces of s between the separators, empty ones included: "a,,b" gives
// "a", "" and "b"; "" gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep);

// The words of s: the runs of bytes between blanks, which are the bytes of
// blanks.
std::vector<std::string_view> words(std::string_view s,
                                    std::string_view blanks = kBlanks);

// s without leading and trailing blanks.
std::string_view trim(std::string_view s);

// ASCII letters in lower case; every other byte as it is.
std::string lower(std::string_view s);

// s with its first letter in lower case, unless the letter starts an
// acronym ("SSL", "CONNECT").
std::string lowerFirst(std::string s);

// Equal but for the case of ASCII letters.
bool iequals(std::string_view a, std::string_view b);

}  // namespace ping
