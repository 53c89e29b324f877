// Host names with letters beyond ASCII, in the ASCII form that DNS and
// HTTP carry.
#pragma once

#include <string>
#include <string_view>

#include "ping/error.h"

namespace ping {

// True when name has a byte beyond ASCII.
bool isInternational(std::string_view name);

// The ASCII form of an international host name (IDNA 2008, after the
// mapping of Unicode TS 46 that browsers apply): in NFC, lower case, each
// label with letters beyond ASCII as "xn--" and its Punycode;
// "Bücher.example" gives "xn--bcher-kva.example". Fails with "invalid host
// name <name in quotes>" for a name IDNA 2008 does not allow (a symbol, a
// label too long) or that is not UTF-8. Pure.
Error asciiName(std::string_view name, std::string& out);

}  // namespace ping
