// Reports of a job's run to the monitoring service.
#pragma once

#if __cplusplus < 202002L
#error "the ping library needs C++20 (-std=c++20)"
#else

#include <chrono>
#include <cstdint>
#include <string_view>

#include "ping/error.h"
#include "ping/io.h"

namespace ping {

// The kind of every failed report; its message is "ping". Compare with Is().
extern const ErrorKind PingError;

// Reports. Each sends one request (plus redirect hops) to the ping URL purl,
// extended by "/" and a suffix, and fails unless the final status is 2xx.
// A present body is read to its end on the calling thread; its last 10000
// bytes are sent as a POST, or a HEAD goes out when it yields nothing.
// Errors wrap PingError and the cause.
//
// Safe from any thread. Requests go out one at a time in the whole process,
// but reports from two threads may take turns between the hops of a
// redirect. The first report sets up the process's one HTTP client (see
// ping.h).
Error Ping(std::string_view purl, Source* body = nullptr);
Error Start(std::string_view purl);
Error Failure(std::string_view purl, Source* body);
// status: the command's exit code, or -1 for a command killed by a signal
// (what Run sends); it goes out as the suffix in decimal.
Error Exit(std::string_view purl, int64_t status, Source* body);

// Sets the overall time limit of each later report (10 seconds until then);
// zero or less means none. Call before the first report, never while one
// runs; it sets up the HTTP client as a report would.
void SetTimeout(std::chrono::nanoseconds t);

}  // namespace ping

#endif  // C++20
