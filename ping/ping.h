// The ping library: reports of a job's run to a monitoring service, and the
// supervision of a wrapped command.
//
// Every operation returns an Error: none on success, otherwise a value whose
// message is ready to show. Nothing is thrown, and nothing but Run's warning
// lines is written to the terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "ping/chan.h"
#include "ping/cmd.h"
#include "ping/error.h"
#include "ping/io.h"

namespace ping {

// The kind of every failed report; its message is "ping". Compare with Is().
extern const Error PingError;

// Reports. Each sends one request (plus redirect hops) to the ping URL purl,
// extended by "/" and a suffix, and fails unless the final status is 2xx.
// A present body is read to its end; its last 10000 bytes are sent as a POST,
// or a HEAD goes out when it yields nothing. Errors wrap PingError and the
// cause. Safe from any thread, one report at a time in this program.
Error Ping(std::string_view purl, Source* body = nullptr);
Error Start(std::string_view purl);
Error Failure(std::string_view purl, Source* body);
Error Exit(std::string_view purl, int64_t status, Source* body);

// Sets the overall time limit of each later report; zero or less means none.
// Call before the first report, never while one runs.
void SetTimeout(std::chrono::nanoseconds t);

// Runs cmd between a start report and one final report, passing its output
// on to cmd's sinks and keeping the tail in a capture buffer. Returns the
// command's own error (exit status, signal, failure to start) unchanged;
// report failures go to errCh, or to the warning log when errCh is null.
Error Run(std::string_view purl, Cmd* cmd, ErrorChannel* errCh);

}  // namespace ping
