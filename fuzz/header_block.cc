// The reader of response header blocks, fed the lines a server sent as the
// HTTP layer hands them over: interim blocks, the final one, trailers.
//
// Input: the bytes of a response head; each line keeps its line feed.
#include "ping/net/header_block.h"

#include <string>

#include "fuzz/fuzz.h"
#include "ping/net/status_text.h"

namespace {

bool noLineEnd(std::string_view s) {
  return s.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  ping::HeaderBlock block;
  bool ended = false;
  std::string statusLine, statusText, location;
  while (!in.empty()) {
    size_t lf = in.find('\n');
    std::string_view line = in.substr(0, lf == in.npos ? in.size() : lf + 1);
    in.remove_prefix(line.size());
    ping::Error err = block.line(line);
    // A refused status line is quoted on the message's one line.
    FUZZ_CHECK(!err || noLineEnd(err.message()));
    if (ended) {
      // Lines after the final block change nothing.
      FUZZ_CHECK(block.statusLine() == statusLine);
      FUZZ_CHECK(block.statusText() == statusText);
      FUZZ_CHECK(block.location() == location);
    }
    // A status text goes into a message on one line.
    FUZZ_CHECK(noLineEnd(block.statusLine()));
    FUZZ_CHECK(noLineEnd(block.statusText()));
    FUZZ_CHECK(block.code() >= 0 && block.code() <= 999);
    FUZZ_CHECK(block.contentLength() >= -1);
    if (block.complete() && !ended) {
      // Only an empty line ends a block.
      FUZZ_CHECK(line == "\r\n" || line == "\n");
      ended = true;
      statusLine = block.statusLine();
      statusText = block.statusText();
      location = block.location();
    }
    FUZZ_CHECK(noLineEnd(ping::statusText(block.code())));
  }
  return 0;
}
