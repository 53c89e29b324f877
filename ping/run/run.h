// Running a command to its end, and handing on report errors: the pieces of
// Run, for tests and benchmarks.
#pragma once

#include "ping/command.h"

namespace ping {

// Starts cmd, relays each of its pipes on a thread of its own, waits for the
// process and then for every relay. The result is the start error, else the
// wait or exit error, else the error of the relay that failed first.
Error runCmd(Cmd* cmd);

// Offers err to errCh without waiting (dropped when nothing takes it), or
// logs "warning: <message>" when errCh is null. Nothing for no error.
void sendErr(ErrorChannel* errCh, const Error& err);

}  // namespace ping
