// A job that does its own work and then tells the monitoring service that it
// went well, with a short summary as the body of the report.
//
//   KELVANE_PING_URL=https://hc.example/ping/UUID ping_body
#include <ping/ping.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  const char* purl = std::getenv("KELVANE_PING_URL");
  if (purl == nullptr) {
    std::fputs("ping_body: KELVANE_PING_URL is not set\n", stderr);
    return 2;
  }

  // The job's work goes here; what it did becomes the body.
  std::string summary = "rotated 3 logs, freed 12 MiB\n";

  // Before the first report: a report waits at most this long.
  ping::SetTimeout(std::chrono::seconds(5));
  // Reads summary, which must outlive it; the last 10000 bytes are sent.
  ping::StringSource body(summary);
  if (ping::Error err = ping::Ping(purl, &body)) {
    std::fprintf(stderr, "ping_body: %s\n", err.message().c_str());
    return 1;
  }
  return 0;
}
