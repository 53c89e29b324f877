// Standard reason phrases of HTTP status codes, for responses that carry
// none (HTTP/2).
#pragma once

#include <string>
#include <string_view>

namespace ping {

// The registered reason phrase for code ("Not Found" for 404); "" for a
// code that has none.
std::string_view reasonPhrase(int code);

// The status text of a response without a reason phrase of its own: the
// code, a blank and reasonPhrase(code), so "299 " for 299.
std::string statusText(int code);

}  // namespace ping
