// Reports of a job's run to the monitoring service.
#pragma once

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
// A present body is read to its end; its last 10000 bytes are sent as a POST,
// or a HEAD goes out when it yields nothing. Errors wrap PingError and the
// cause. Safe from any thread; reports run one at a time.
Error Ping(std::string_view purl, Source* body = nullptr);
Error Start(std::string_view purl);
Error Failure(std::string_view purl, Source* body);
Error Exit(std::string_view purl, int64_t status, Source* body);

// Sets the overall time limit of each later report (10 seconds until then);
// zero or less means none. Call before the first report, never while one
// runs.
void SetTimeout(std::chrono::nanoseconds t);

}  // namespace ping
