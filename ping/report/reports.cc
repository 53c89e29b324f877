// The exported reports, made by the process's one ping client.
#include "ping/report.h"
#include "ping/report/library.h"

namespace ping {

// The kind that every failed report below is marked with, on top of the error the client gave.
constinit const ErrorKind PingError("ping");

namespace {

Error report(std::string_view purl, std::string_view endpoint, Source* body) {
  if (Error err = Library::get().client().exchange(purl, endpoint, body))
    return Mark(PingError, err);
  return {};
}

}  // namespace

Error Ping(std::string_view purl, Source* body) {
  // A plain ping sends no endpoint; Start and Failure send "start" and "fail".
  return report(purl, "", body);
}

Error Start(std::string_view purl) { return report(purl, "start", nullptr); }

Error Failure(std::string_view purl, Source* body) {
  return report(purl, "fail", body);
}

Error Exit(std::string_view purl, int64_t status, Source* body) {
  // The status goes as the endpoint in decimal: 0 gives "0", -1 gives "-1".
  return report(purl, std::to_string(status), body);
}

void SetTimeout(std::chrono::nanoseconds t) {
  Library::get().client().setTimeout(t);
}

}  // namespace ping
