// A program of its own that reports to the monitoring service through the
// ping library, built against an installed tree. Its ping URL comes from
// KELVANE_PING_URL, as for kelvane.
#include <ping/ping.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main() {
  const char* purl = std::getenv("KELVANE_PING_URL");
  if (purl == nullptr) {
    std::fputs("consumer: KELVANE_PING_URL is not set\n", stderr);
    return 2;
  }
  ping::SetTimeout(std::chrono::seconds(5));
  if (ping::Error err = ping::Ping(purl)) {
    std::fprintf(stderr, "consumer: %s\n", err.message().c_str());
    return 1;
  }
  return 0;
}
