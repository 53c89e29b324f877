// How a lookup of a name fails, in one wording for every source.
#pragma once

#include <string_view>

#include "ping/error.h"

namespace ping {

// Wrapped by every lookup error that means the name has no address.
extern const ErrorKind kNoSuchHost;

// Wrapped by a lookup error when no name server answered at all (no reply
// in time, no connection, no route), as against one that answered with a
// failure.
extern const ErrorKind kNoAnswer;

// "lookup <host>: no such host", wrapping kNoSuchHost.
Error noSuchHost(std::string_view host);

}  // namespace ping
