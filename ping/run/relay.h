// A relay: passes one output pipe of a command on to a sink.
#pragma once

#include <cstddef>

#include "ping/base/sys.h"
#include "ping/io.h"

namespace ping {

// The most a relay reads at once: each read is passed on as it is. Larger
// chunks measured slower through a pipe (64 KiB by 5%, 128 KiB by 20%):
// 32 KiB stays in the processor's cache between the read and the write.
// Bytes moved inside the kernel keep to the same bound.
inline constexpr size_t kRelayChunk = 32768;

// Reads fd, blocking, and writes each chunk to sink (to nothing when sink is
// null) until end of input. Returns the first read or write error; a sink
// that takes less without an error gives "short write". Closes fd however
// it ends, so that later writes to the pipe fail instead of blocking.
//
// Where sink is a descriptor's (FdSink), the capture buffer, or a tee of the
// one followed by the other, the bytes move inside the kernel (tee(2) and
// splice(2)) and never through the process's memory: the same chunks, each
// passed on before it is captured, with the same errors, and the same
// broken-pipe signal, as writing them. For that the capture buffer keeps
// its bytes in a pipe, and the relay makes one of its own unless the
// destination is a pipe; chunks for /dev/null, where writing has no
// effect, go straight to the capture buffer. It also enlarges fd's pipe to
// 256 KiB where the system lets it. Where the kernel refuses (a
// destination that takes no spliced bytes, such as a terminal on some
// kernels, a file opened to append or /dev/full; no descriptor left for the
// pipes; a sandbox that forbids the calls), the relay reads and writes for
// the rest of the stream.
Error relay(Fd fd, Sink* sink);

// Whether relays started from now on may move bytes inside the kernel: yes
// unless turned off. Tests turn it off to run the reading and writing way
// where it would not run otherwise. Safe from any thread.
void moveInKernel(bool on);

}  // namespace ping
