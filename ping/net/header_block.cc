#include "ping/net/header_block.h"

#include <cstdint>

#include "ping/base/text.h"

namespace ping {
namespace {

// What follows the version and the blanks after it; "" without a blank.
std::string_view afterVersion(std::string_view line) {
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return {};
  line.remove_prefix(sp);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  return line;
}

}  // namespace

void HeaderBlock::line(std::string_view raw) {
  if (complete_) return;  // trailers

  if (raw.starts_with("HTTP/")) {
    statusLine_ = raw.substr(0, raw.find_first_of("\r\n"));
    location_.clear();
    locationSeen_ = false;
    contentLength_ = -1;
    // The HTTP layer has checked the line already: a three-digit code
    // follows the blanks after the version.
    std::string_view text = afterVersion(statusLine_);
    uint64_t code = 0;
    code_ = parseUint(text.substr(0, 3), 999, code) ? 0 : static_cast<int>(code);
    return;
  }
  if (raw == "\r\n" || raw == "\n") {
    bool interim = code_ >= 100 && code_ < 200 && code_ != 101;
    if (!interim) complete_ = true;
    return;
  }
  size_t colon = raw.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view name = raw.substr(0, colon);
  std::string_view value = trim(raw.substr(colon + 1));
  if (iequals(name, "location")) {
    if (!locationSeen_) location_ = value;
    locationSeen_ = true;
  } else if (iequals(name, "content-length")) {
    uint64_t n = 0;
    if (!parseUint(value, INT64_MAX, n)) contentLength_ = static_cast<int64_t>(n);
  }
}

std::string HeaderBlock::statusText() const {
  return std::string(afterVersion(statusLine_));
}

}  // namespace ping
