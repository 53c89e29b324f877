// The pieces of Run: relaying a command's output, running a command to its
// end, and handing on report errors. For Run itself, tests and benchmarks.
#pragma once

#include <string_view>

#include "ping/chan.h"
#include "ping/cmd.h"
#include "ping/error.h"
#include "ping/fd.h"
#include "ping/io.h"

namespace ping {

// The most a relay reads at once: each read is passed on as it is.
inline constexpr size_t kRelayChunk = 32768;

// Reads fd, blocking, and writes each chunk to sink (to nothing when sink is
// null) until end of input. Returns the first read or write error; a sink
// that takes less without an error gives "short write". Closes fd however
// it ends, so that later writes to the pipe fail instead of blocking.
Error relay(Fd fd, Sink* sink);

// Starts cmd, relays each of its pipes on a thread of its own, waits for the
// process and then for every relay. The result is the start error, else the
// wait or exit error, else the error of the relay that failed first.
Error runCmd(Cmd* cmd);

// Offers err to errCh without waiting (dropped when nothing takes it), or
// logs "warning: <message>" when errCh is null. Nothing for no error.
void sendErr(ErrorChannel* errCh, const Error& err);

}  // namespace ping
