// The transport: the one HTTP client of a process, with its connection pool,
// trust store and proxy settings. It resolves names and dials connections
// itself and hands libcurl the connected sockets. This is the only part of
// the library that knows libcurl.
#pragma once

#include <chrono>
#include <memory>

#include "ping/error.h"
#include "ping/net/exchange.h"
#include "ping/net/proxy.h"
#include "ping/net/trust.h"

namespace ping {

// What the transport takes from the environment, read once when it is made.
struct TransportEnv {
  ProxyEnv proxy;
  TrustSources trust;
};

// The variables of envp (a null-terminated "NAME=value" array, like environ;
// null for the process's own): proxies, SSL_CERT_FILE and SSL_CERT_DIR.
TransportEnv transportEnvFrom(const char* const* envp);

// How long a pooled connection may stay idle.
inline constexpr std::chrono::seconds kIdleLimit{90};

class Transport : public RoundTripper {
 public:
  // Makes the HTTP client and its pool, whose connections are closed once
  // idle for idleLimit (a thread of the transport's own sees to it, started
  // when a request says a later one may come). Fails only when libcurl
  // or OpenSSL cannot be set up: "HTTP client set-up: out of memory".
  //
  // What it does to the process: unless the process did so before, it
  // starts OpenSSL without its configuration file, without its error texts
  // (OpenSSL's error strings then show codes only), without the table of
  // ciphers by name and without freeing anything at exit; libcurl's global
  // set-up runs. The descriptors libcurl
  // opens are made close-on-exec.
  static Error create(TransportEnv env, std::unique_ptr<Transport>& out,
                      std::chrono::nanoseconds idleLimit = kIdleLimit);
  ~Transport() override;

  // Calls are serialised; connections are kept for later calls. Safe from
  // any thread.
  Error roundTrip(const Request& req, Response& resp) override;

 private:
  struct Impl;
  explicit Transport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ping
