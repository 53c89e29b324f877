#include "ping/report/library.h"

#include "ping/net/transport.h"

namespace ping {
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

}  // namespace

Library& Library::get() {
  static Library* p = new Library;
  return *p;
}

Client& Library::client() {
  std::call_once(made_, [this] {
    std::unique_ptr<Transport> t;
    if (Error err = Transport::create(transportEnvFrom(nullptr), t))
      transport_ = std::make_unique<NoTransport>(err);
    else
      transport_ = std::move(t);
    client_ = std::make_unique<Client>(transport_.get());
  });
  return *client_;
}

}  // namespace ping
