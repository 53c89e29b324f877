// Reading the response header blocks of one request, line by line, as the
// HTTP layer hands them over: interim blocks, then the final one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ping {

class HeaderBlock {
 public:
  // Takes one raw header line, CR LF (or LF) included. A status line starts
  // a block; an empty line ends it, and ends the reading unless the block was
  // interim (1xx but 101). Lines after the final block (trailers) are
  // ignored.
  void line(std::string_view raw);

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
  bool complete_ = false;
  int code_ = 0;
  std::string statusLine_;
  std::string location_;
  bool locationSeen_ = false;
  int64_t contentLength_ = -1;
};

}  // namespace ping
