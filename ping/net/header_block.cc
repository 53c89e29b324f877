/*
 * Parses HTTP/1.x status lines and follows a response's header blocks as HeaderBlock::line is fed
 * one raw line at a time. A status line opens a block and resets that block's Location and length,
 * header lines fill them in, and an empty line closes the block. Reading ends at the first block
 * that is not interim, and later lines change nothing.
 */
#include "ping/net/header_block.h"

#include <cstdint>
#include <optional>

#include "ping/base/quote.h"
#include "ping/base/text.h"

namespace ping {
namespace {

// What follows the version and the blanks after it; "" without a blank.
std::string_view afterVersion(std::string_view line) {
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return {};
  // The blanks after the version are dropped but everything after the code stays as sent, so
  // "HTTP/1.1  404  Not  Found " gives "404  Not  Found ".
  line.remove_prefix(sp);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  return line;
}

// "HTTP/1.1", "HTTP/1.0" or "HTTP/" and a digit, a dot and a digit.
bool validVersion(std::string_view v) {
  if (v == "HTTP/1.1" || v == "HTTP/1.0") return true;
  return v.size() == 8 && v.starts_with("HTTP/") && isDigit(v[5]) &&
         v[6] == '.' && isDigit(v[7]);
}

// A decimal number with an optional sign, as the code of a status line may
// be written; none when it is not one.
std::optional<int> signedNumber(std::string_view s) {
  bool minus = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  uint64_t v = 0;
  // parseUint returns an error on failure. For example, "-00" reads as 0, while "-12" gives -12,
  // which the caller then refuses.
  if (parseUint(s, 999, v)) return std::nullopt;
  return minus ? -static_cast<int>(v) : static_cast<int>(v);
}

}  // namespace

Error parseStatusLine(std::string_view line, int& code) {
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos)
    return Error::New("malformed HTTP response " + quote(line));
  std::string_view version = line.substr(0, sp);
  std::string_view rest = afterVersion(line);
  std::string_view digits = rest.substr(0, rest.find(' '));
  std::optional<int> n = signedNumber(digits);
  // The size check counts the sign, so "+12" passes as 12. The code is checked before the version,
  // so "HTTP/x.y 2000" is reported as a bad code.
  if (digits.size() != 3 || !n || *n < 0)
    return Error::New("malformed HTTP status code " + quote(digits));
  if (!validVersion(version))
    return Error::New("malformed HTTP version " + quote(version));
  code = *n;
  return {};
}

std::string_view firstLine(std::string_view raw) {
  return raw.substr(0, raw.find_first_of("\r\n"));
}

Error HeaderBlock::line(std::string_view raw) {
  if (complete_ || failed_) return {};  // trailers, or given up

  if (raw == "\r\n" || raw == "\n") {
    inBlock_ = false;
    // 101 ends the reading like any final code.
    bool interim = code_ >= 100 && code_ < 200 && code_ != 101;
    if (!interim) complete_ = true;
    return {};
  }
  if (!inBlock_) {
    inBlock_ = true;
    statusLines_++;
    statusLine_ = firstLine(raw);
    // These are reset for each block, so a Location or length from an interim block cannot leak
    // into the final one.
    location_.clear();
    locationSeen_ = false;
    contentLength_ = -1;
    if (http2_) {
      uint64_t code = 0;
      // Only the three characters after the version are read; an unreadable code becomes 0 and is
      // not a failure.
      code_ = parseUint(afterVersion(statusLine_).substr(0, 3), 999, code)
                  ? 0
                  : static_cast<int>(code);
      return {};
    }
    Error err = parseStatusLine(statusLine_, code_);
    if (err) failed_ = true;
    return err;
  }
  size_t colon = raw.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view name = raw.substr(0, colon);
  std::string_view value = trim(raw.substr(colon + 1));
  if (iequals(name, "location")) {
    // The first Location wins even when it is empty, because locationSeen_ keeps any later one
    // out.
    if (!locationSeen_) location_ = value;
    locationSeen_ = true;
  } else if (iequals(name, "content-length")) {
    uint64_t n = 0;
    // A length that parseUint refuses, such as "-5", leaves the value at -1.
    if (!parseUint(value, INT64_MAX, n))
      contentLength_ = static_cast<int64_t>(n);
  }
  return {};
}

std::string HeaderBlock::statusText() const {
  return std::string(afterVersion(statusLine_));
}

}  // namespace ping
