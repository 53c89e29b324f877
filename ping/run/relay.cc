#include "ping/run/relay.h"

#include <string_view>

namespace ping {

Error relay(Fd fd, Sink* sink) {
  char buf[kRelayChunk];
  for (;;) {
    ssize_t n = retry([&] { return ::read(fd.get(), buf, sizeof buf); });
    if (n == 0) return {};
    if (n < 0) return Error::Sys("read", errno);
    if (sink == nullptr) continue;
    std::string_view chunk(buf, static_cast<size_t>(n));
    size_t taken = 0;
    if (Error err = sink->Write(chunk, taken)) return err;
    if (taken < chunk.size()) return Error::New("short write");
  }
}

}  // namespace ping
