// Pass-through throughput: a job's output relayed to /dev/null through the
// tee and capture buffer that Run installs, with the bytes moved inside the
// kernel and with them read and written, against cat moving the same bytes
// through a pipe and against the job writing to /dev/null itself (the
// floor). Usage: bench_relay [MB] (default 2048).
#include "ping/run/relay.h"

#include <fcntl.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ping/base/sys.h"
#include "ping/run/capture.h"
#include "ping/run/run.h"

namespace {

double seconds(const std::chrono::steady_clock::time_point& t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
      .count();
}

// The best of three: the machine's noise only ever adds time.
template <typename F>
double best(F run) {
  double b = 1e9;
  for (int i = 0; i < 3; i++) {
    auto t0 = std::chrono::steady_clock::now();
    if (!run()) return -1;
    b = std::min(b, seconds(t0));
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  long mb = argc > 1 ? atol(argv[1]) : 2048;
  std::string bytes = std::to_string(mb << 20);
  ping::Fd devnull(::open("/dev/null", O_WRONLY | O_CLOEXEC));

  auto relay = [&](bool inKernel) {
    ping::moveInKernel(inKernel);
    return best([&] {
      ping::Cmd cmd = ping::Command("head", {"-c", bytes, "/dev/zero"});
      auto buf = std::make_shared<ping::CaptureBuffer>();
      cmd.stdout_ =
          std::make_shared<ping::Tee>(std::vector<std::shared_ptr<ping::Sink>>{
              ping::FdSink(devnull.get(), "/dev/null"), buf});
      cmd.stderr_ = buf;
      ping::Error err = ping::runCmd(&cmd);
      if (err) std::fprintf(stderr, "relay: %s\n", err.message().c_str());
      return !err;
    });
  };
  double moved = relay(true), copied = relay(false);
  auto shell = [](const std::string& line) {
    return best([&] { return std::system(line.c_str()) == 0; });
  };
  std::string job = "head -c " + bytes + " /dev/zero";
  double cat = shell(job + " | cat >/dev/null");
  double alone = shell(job + " >/dev/null");
  if (moved < 0 || copied < 0 || cat < 0 || alone < 0) return 1;

  std::printf(
      "%ld MB in MB/s: in the kernel %.0f, read and written %.0f, cat %.0f, "
      "the job alone %.0f\n",
      mb, mb / moved, mb / copied, mb / cat, mb / alone);
  return 0;
}
