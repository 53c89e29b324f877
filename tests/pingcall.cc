// pingcall: calls one report operation of the ping library, for tests that
// need what the command line never sends (bodies, Failure, Exit, Start).
//
//   pingcall [-t MS] [-b|-e N] OP PURL [STATUS]
//     OP       ping, start, fail or exit
//     -t MS    SetTimeout(MS milliseconds) first
//     -b       body source: standard input read to its end
//     -e N     body source that yields N bytes of standard input, then fails
//
// Prints the error's message, if any, and exits 1; exits 0 on success.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ping/ping.h"

namespace {

class StdinSource : public ping::Source {
 public:
  explicit StdinSource(long failAfter) : left_(failAfter) {}
  ping::Error Read(std::span<char> dst, size_t& n) override {
    n = 0;
    if (left_ == 0) return ping::Error::New("read body: source failed");
    size_t want = dst.size();
    if (left_ > 0 && static_cast<size_t>(left_) < want) want = left_;
    ssize_t got = ::read(0, dst.data(), want);
    if (got < 0) return ping::Error::Sys("read", errno);
    n = static_cast<size_t>(got);
    if (left_ > 0) left_ -= got;
    return ping::Error();
  }

 private:
  long left_;  // bytes before the failure; -1 for none
};

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  bool body = false;
  long failAfter = -1;
  for (; i < argc && argv[i][0] == '-'; i++) {
    if (std::strcmp(argv[i], "-t") == 0 && i + 1 < argc) {
      ping::SetTimeout(std::chrono::milliseconds(std::atol(argv[++i])));
    } else if (std::strcmp(argv[i], "-b") == 0) {
      body = true;
    } else if (std::strcmp(argv[i], "-e") == 0 && i + 1 < argc) {
      body = true;
      failAfter = std::atol(argv[++i]);
    } else {
      break;
    }
  }
  if (argc - i < 2) {
    std::fputs("usage: pingcall [-t MS] [-b|-e N] OP PURL [STATUS]\n", stderr);
    return 2;
  }
  std::string op = argv[i];
  const char* purl = argv[i + 1];
  StdinSource src(failAfter);
  ping::Source* b = body ? &src : nullptr;

  ping::Error err;
  if (op == "ping") {
    err = ping::Ping(purl, b);
  } else if (op == "start") {
    err = ping::Start(purl);
  } else if (op == "fail") {
    err = ping::Failure(purl, b);
  } else if (op == "exit" && argc - i >= 3) {
    err = ping::Exit(purl, std::atoll(argv[i + 2]), b);
  } else {
    std::fputs("pingcall: unknown operation\n", stderr);
    return 2;
  }
  if (!err) return 0;
  std::printf("%s\n", err.message().c_str());
  std::printf("is PingError: %d\n", ping::Is(err, ping::PingError) ? 1 : 0);
  return 1;
}
