// The exported reports, made by the process's one ping client.
#include <memory>

#include "ping/net/transport.h"
#include "ping/report.h"
#include "ping/report/client.h"

namespace ping {

constinit const ErrorKind PingError("ping");

namespace {

// Stands in for a transport that could not be made: every request fails
// with the reason.
class NoTransport : public RoundTripper {
 public:
  explicit NoTransport(Error err) : err_(std::move(err)) {}
  Error roundTrip(const Request&, Response&) override { return err_; }

 private:
  Error err_;
};

// The ping client of the process and its transport, made at the first call
// from the environment as it stands then.
struct Defaults {
  std::unique_ptr<RoundTripper> transport;
  Client client{nullptr};

  Defaults() {
    std::unique_ptr<Transport> t;
    if (Error err = Transport::create(transportEnvFrom(nullptr), t))
      transport = std::make_unique<NoTransport>(err);
    else
      transport = std::move(t);
    client = Client(transport.get());
  }
};

Defaults& defaults() {
  // Never destroyed: connections left in the pool die with the process.
  static Defaults* d = new Defaults;
  return *d;
}

Error report(std::string_view purl, std::string_view endpoint, Source* body) {
  if (Error err = defaults().client.exchange(purl, endpoint, body))
    return Mark(PingError, err);
  return {};
}

}  // namespace

Error Ping(std::string_view purl, Source* body) {
  return report(purl, "", body);
}

Error Start(std::string_view purl) { return report(purl, "start", nullptr); }

Error Failure(std::string_view purl, Source* body) {
  return report(purl, "fail", body);
}

Error Exit(std::string_view purl, int64_t status, Source* body) {
  return report(purl, std::to_string(status), body);
}

void SetTimeout(std::chrono::nanoseconds t) { defaults().client.setTimeout(t); }

}  // namespace ping
