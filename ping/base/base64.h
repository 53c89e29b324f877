// Base64 (RFC 4648, standard alphabet) as OpenSSL reads and writes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ping {

// The standard encoding, padded, on one line.
std::string base64(std::string_view in);

// Decodes text as OpenSSL's PEM reader does: blanks and line ends are
// skipped, a "-" ends the text, "=" pads the last group only; none when any
// other byte lies outside the alphabet or a group is incomplete.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace ping
