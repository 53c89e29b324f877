// Small text work shared by the parsers: decimal numbers, lists, blanks,
// case, Base64.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ping/error.h"

namespace ping {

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
                                    std::string_view blanks = " \t\r\n\v\f");

// s without leading and trailing blanks (space, tab, CR, LF, VT, FF).
std::string_view trim(std::string_view s);

// ASCII letters in lower case; every other byte as it is.
std::string lower(std::string_view s);
char lowerChar(char c);

// Equal but for the case of ASCII letters.
bool iequals(std::string_view a, std::string_view b);

// The standard Base64 encoding, padded.
std::string base64(std::string_view in);

}  // namespace ping
