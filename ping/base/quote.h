// Quoting of text for messages: double quotes with backslash escapes.
#pragma once

#include <string>
#include <string_view>

namespace ping {

// s in double quotes: a double quote or backslash gets a backslash; \a \b \f
// \n \r \t \v for those controls; \xhh for other controls, delete and every
// byte that is not part of valid UTF-8; \uhhhh or \Uhhhhhhhh for other
// non-printable characters; printable characters, also non-ASCII ones, as
// they stand.
std::string quote(std::string_view s);

}  // namespace ping
