// Reading the response header blocks of one request, line by line, as the
// HTTP layer hands them over: interim blocks, then the final one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ping/error.h"

namespace ping {

// Reads an HTTP/1.x status line (without its line end) as a report holds it
// to: the version, a blank, a code of three characters that reads as a
// number of at least 0, and the rest. Fails with "malformed HTTP response
// \"<line>\"" (no blank), "malformed HTTP status code \"<code>\"" or
// "malformed HTTP version \"<version>\"", checked in that order.
Error parseStatusLine(std::string_view line, int& code);

// The line at the start of raw, up to its first CR or LF.
std::string_view firstLine(std::string_view raw);

class HeaderBlock {
 public:
  // http2: the lines come from an HTTP/2 stream, whose status lines the
  // HTTP layer writes itself ("HTTP/2 404 "), so only their code counts.
  HeaderBlock() = default;
  explicit HeaderBlock(bool http2) : http2_(http2) {}

  // Takes one raw header line, CR LF (or LF) included. The first line and
  // each one after an empty line are status lines; an empty line ends a
  // block, and ends the reading unless the block was interim (1xx but 101).
  // Lines after the final block (trailers) are ignored. Fails on a status
  // line parseStatusLine refuses, and then takes no more lines.
  Error line(std::string_view raw);

  // No line was taken yet.
  bool empty() const { return statusLines_ == 0; }
  // How many status lines were taken, interim ones included.
  int statusLines() const { return statusLines_; }
  // The final block has ended.
  bool complete() const { return complete_; }
  int code() const { return code_; }
  // The status line of the current block without its line end.
  const std::string& statusLine() const { return statusLine_; }
  // The status line after the version and the blanks that follow it:
  // "404 Not Found", or "404" when the server sent no reason phrase.
  std::string statusText() const;
  // The first Location header of the block, trimmed; empty when absent.
  const std::string& location() const { return location_; }
  // The announced body length; -1 when none was announced.
  int64_t contentLength() const { return contentLength_; }

 private:
  bool http2_ = false;
  bool failed_ = false;
  bool inBlock_ = false;  // a status line began the block under way
  int statusLines_ = 0;
  bool complete_ = false;
  int code_ = 0;
  std::string statusLine_;
  std::string location_;
  bool locationSeen_ = false;
  int64_t contentLength_ = -1;
};

}  // namespace ping
