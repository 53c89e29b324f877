// The warning log: one process-wide line log on standard error.
#pragma once

#include <string_view>

namespace ping::log {

// Sets the text put in front of every later line. Safe from any thread.
void setPrefix(std::string_view prefix);

// Writes the prefix, text and a newline (unless text already ends with one)
// with one write under the log's lock. Safe from any thread. A failed write
// is dropped: the log has nowhere else to report it.
void print(std::string_view text);

// For tests: the descriptor lines go to (2 by default).
void setFd(int fd);

}  // namespace ping::log
