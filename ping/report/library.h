// What the library keeps for the life of the process, in one object: the
// warning log, and the ping client with the transport under it.
#pragma once

#include <memory>
#include <mutex>

#include "ping/base/log.h"
#include "ping/net/exchange.h"
#include "ping/report/client.h"

namespace ping {

class Library {
 public:
  // The one object, made at the first call and never destroyed: threads may
  // still log, and connections stay in the pool, until the process ends.
  static Library& get();

  // The warning log, on standard error.
  Log& log() { return log_; }

  // The ping client. The first call makes its transport from the
  // environment as it stands then; a transport that cannot be made leaves
  // a client whose every request fails with the reason. Safe from any
  // thread.
  Client& client();

 private:
  Library() = default;

  Log log_;
  std::once_flag made_;
  std::unique_ptr<RoundTripper> transport_;
  std::unique_ptr<Client> client_;
};

}  // namespace ping
