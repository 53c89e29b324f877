// Standard reason phrases of HTTP status codes, for responses that carry
// none (HTTP/2).
#pragma once

#include <string>
#include <string_view>

namespace ping {

// The registered reason phrase for code ("Not Found" for 404); "" for a
// code that has none.
std::string_view ReasonPhrase(int code);

// The status text of a response without a reason phrase of its own: the
// code, a blank and ReasonPhrase(code), so "299 " for 299.
std::string StatusText(int code);

}  // namespace ping
