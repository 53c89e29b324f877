// What the transport reads from the environment, once.
#include "ping/base/env.h"
#include "ping/net/transport.h"

namespace ping {

TransportEnv transportEnvFrom(const char* const* envp) {
  TransportEnv env;
  env.proxy = proxyEnvFrom(envp);
  env.trust = chooseTrustSources(lookupEnv("SSL_CERT_FILE", envp).value_or(""),
                                 lookupEnv("SSL_CERT_DIR", envp).value_or(""));
  return env;
}

}  // namespace ping
