// A relay: passes one output pipe of a command on to a sink.
#pragma once

#include <cstddef>

#include "ping/base/sys.h"
#include "ping/io.h"

namespace ping {

// The most a relay reads at once: each read is passed on as it is. Larger
// chunks measured slower through a pipe (64 KiB by 5%, 128 KiB by 20%):
// 32 KiB stays in the processor's cache between the read and the write.
inline constexpr size_t kRelayChunk = 32768;

// Reads fd, blocking, and writes each chunk to sink (to nothing when sink is
// null) until end of input. Returns the first read or write error; a sink
// that takes less without an error gives "short write". Closes fd however
// it ends, so that later writes to the pipe fail instead of blocking.
Error relay(Fd fd, Sink* sink);

}  // namespace ping
