// URLs of reports: parsing with its error texts, resolution of redirect
// targets, and the forms written into messages and onto the wire.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ping/error.h"

namespace ping {

struct Url {
  std::string scheme;    // lower case; empty when there is none
  std::string opaque;    // what follows "scheme:" when it is not "/..."
  bool hasUser = false;  // user information present
  bool hasPassword = false;
  std::string user, password;  // decoded
  // As written, with brackets and port ("[::1]:80"); a name with letters
  // beyond ASCII in its ASCII form ("xn--bcher-kva.example").
  std::string host;
  // The port host names: 0 when it names none, -1 when its digits make no
  // port (beyond 65535). Such a URL still parses; only a connection fails.
  int port = 0;
  std::string path;         // as written: escapes kept, checked valid
  std::string query;        // as written, without "?"
  bool forceQuery = false;  // a "?" with nothing after it
  std::string fragment;     // as written, without "#"
  bool hasFragment = false;

  // The host without port and brackets, and the port as written ("" for
  // none), for messages.
  std::string hostname() const;
  std::string portText() const;

  // Written back from the parsed form, the password as "***".
  std::string redacted() const;
  // Written back without user information and fragment: a Referer.
  std::string withoutUser() const;
  // The path ("/" when empty) and query, escaped for the request line.
  std::string requestTarget() const;
  // Scheme, host and request target: fully escaped, no user information and
  // no fragment.
  std::string wireUrl() const;
};

// Parses s (fragment included). The error reads
// parse "<s before any #, password as ***>": <reason>.
Error parseUrl(std::string_view s, Url& out);

// Resolves ref against base as a browser does (RFC 3986), for a redirect's
// Location. Fails only when ref does not parse.
Error resolveUrl(const Url& base, std::string_view ref, Url& out);

// A port number in decimal, 0 to 65535; none for anything else (empty,
// signed, too large).
std::optional<int> parsePort(std::string_view s);

// s with the password of its user information replaced by "***", without
// parsing it: for texts that may not parse.
std::string redactPassword(std::string_view s);

}  // namespace ping
