/*
 * Defines the two error kinds that lookup errors wrap, and builds "lookup svc.test: no such host"
 * wrapping kNoSuchHost.
 */
#include "ping/resolve/lookup_error.h"

#include <string>

namespace ping {

constinit const ErrorKind kNoSuchHost("no such host");
constinit const ErrorKind kNoAnswer("no answer");

Error noSuchHost(std::string_view host) {
  return Error::Wrap("lookup " + std::string(host) + ": no such host",
                     {kNoSuchHost});
}

}  // namespace ping
