// Relays into real destinations, each test both ways: inside the kernel and
// reading and writing.
#include "ping/run/relay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ping/base/sys.h"
#include "ping/run/capture.h"
#include "tests/support/both_ways.h"
#include "tests/support/test_support.h"

namespace ping {
namespace {

struct Pipe {
  Fd r, w;
};

Pipe makePipe() {
  int p[2];
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  return {Fd(p[0]), Fd(p[1])};
}

// A destination with a reading end: a pipe, where a relay tees chunks on,
// or a socket, where it holds them in a pipe of its own until they passed.
struct Dest {
  const char* name;
  Fd w, r;
};

std::vector<Dest> pipeAndSocket() {
  std::vector<Dest> out;
  Pipe p = makePipe();
  out.push_back({"pipe", std::move(p.w), std::move(p.r)});
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  out.push_back({"socket", Fd(sv[0]), Fd(sv[1])});
  return out;
}

// Reads fd to its end on a thread of its own.
class Collector {
 public:
  explicit Collector(Fd fd)
      : fd_(std::move(fd)),
        t_([this] { EXPECT_FALSE(readAll(fd_.get(), got_)); }) {}
  ~Collector() {
    if (t_.joinable()) t_.join();
  }
  std::string finish() {
    t_.join();
    return got_;
  }

 private:
  Fd fd_;
  std::string got_;
  std::thread t_;
};

// Writes data to w in pieces of varied sizes on a thread of its own, then
// closes w: the job's side of its pipe.
std::thread feed(Fd w, std::string data) {
  return std::thread([w = std::move(w), data = std::move(data)] {
    static constexpr size_t kPieces[] = {1, 4096, 7, 32768, 100000, 513};
    size_t off = 0;
    for (size_t i = 0; off < data.size(); i++) {
      size_t n = std::min(kPieces[i % std::size(kPieces)], data.size() - off);
      EXPECT_FALSE(writeAll(w.get(), {data.data() + off, n}, "write"));
      off += n;
    }
  });
}

std::string tail(const std::string& s) {
  return s.substr(s.size() - std::min<size_t>(s.size(), 10000));
}

class RelayTo : public BothWays {};
INSTANTIATE_BOTH_WAYS(RelayTo);

TEST_P(RelayTo, EveryDestinationGetsEveryByteInOrder) {
  enum Kind { kNone, kPipe, kFile, kAppendFile, kSocket, kNull };
  const struct {
    const char* name;
    Kind kind;
    bool capture;
  } cases[] = {
      {"capture buffer alone", kNone, true},
      {"pipe", kPipe, false},
      {"pipe and capture", kPipe, true},
      {"file", kFile, false},
      {"file and capture", kFile, true},
      // Refused by splice: read and written either way.
      {"file opened to append, and capture", kAppendFile, true},
      {"socket and capture", kSocket, true},
      {"/dev/null", kNull, false},
      {"/dev/null and capture", kNull, true},
  };
  // Less than the capture buffer keeps, and much more.
  for (size_t size : {5000, 300000})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) +
                   " bytes");
      const std::string data = pattern(0, size);
      Fd dest, file;
      std::optional<Collector> reader;
      if (c.kind == kPipe) {
        Pipe p = makePipe();
        dest = std::move(p.w);
        reader.emplace(std::move(p.r));
      } else if (c.kind == kSocket) {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        dest.reset(sv[0]);
        reader.emplace(Fd(sv[1]));
      } else if (c.kind == kFile || c.kind == kAppendFile) {
        int append = c.kind == kAppendFile ? O_APPEND : 0;
        file.reset(::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        ASSERT_TRUE(file);
        dest.reset(
            ::open(("/proc/self/fd/" + std::to_string(file.get())).c_str(),
                   O_WRONLY | O_CLOEXEC | append));
        ASSERT_TRUE(dest);
      } else if (c.kind == kNull) {
        dest.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
      }

      auto buf = std::make_shared<CaptureBuffer>();
      std::vector<std::shared_ptr<Sink>> members;
      if (dest) members.push_back(FdSink(dest.get(), "/dev/stdout"));
      if (c.capture) members.push_back(buf);
      Tee sink(members);
      Pipe job = makePipe();
      std::thread job_writes = feed(std::move(job.w), data);
      Error err = relay(std::move(job.r), &sink);
      job_writes.join();
      EXPECT_FALSE(err) << err.message();
      dest.reset();  // the reader sees the end

      if (reader) {
        EXPECT_TRUE(reader->finish() == data) << "not passed through whole";
      }
      if (file) {
        std::string got(data.size() + 1, '\0');
        EXPECT_EQ(::pread(file.get(), got.data(), got.size(), 0),
                  static_cast<ssize_t>(data.size()));
        got.resize(data.size());
        EXPECT_TRUE(got == data) << "not written whole";
      }
      EXPECT_EQ(buf->kept(), c.capture ? tail(data) : "");
    }
}

TEST_P(RelayTo, ChunkThatFailsToPassIsNotCaptured) {
  // A broken pipe here must be an error, not the end of the test program.
  struct sigaction ignore = {}, old;
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);

  for (Dest& dest : pipeAndSocket()) {
    SCOPED_TRACE(dest.name);
    Pipe job = makePipe();
    auto buf = std::make_shared<CaptureBuffer>();
    Tee sink({FdSink(dest.w.get(), "/dev/stdout"), buf});
    Error err;
    std::thread t([&] { err = relay(std::move(job.r), &sink); });
    ASSERT_FALSE(writeAll(job.w.get(), "first", "write"));
    char got[5];
    ASSERT_EQ(::read(dest.r.get(), got, sizeof got), 5);
    dest.r.reset();  // the reader goes
    ASSERT_FALSE(writeAll(job.w.get(), "second", "write"));
    job.w.reset();
    t.join();

    EXPECT_EQ(err.message(), "write /dev/stdout: broken pipe");
    EXPECT_EQ(buf->kept(), "first");
  }
  ::sigaction(SIGPIPE, &old, nullptr);
}

TEST_P(RelayTo, DeviceThatFailsWritesFailsTheFirstChunk) {
  const struct {
    const char* path;
    int mode;
    const char* want;
  } cases[] = {
      {"/dev/full", O_WRONLY, "write /dev/stderr: no space left on device"},
      // Opened to read, /dev/null is no place to drop chunks silently.
      {"/dev/null", O_RDONLY, "write /dev/stderr: bad file descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Pipe job = makePipe();
    Fd dev(::open(c.path, c.mode | O_CLOEXEC));
    ASSERT_TRUE(dev);
    auto buf = std::make_shared<CaptureBuffer>();
    Tee sink({FdSink(dev.get(), "/dev/stderr"), buf});
    ASSERT_FALSE(writeAll(job.w.get(), "lost", "write"));
    job.w.reset();
    EXPECT_EQ(relay(std::move(job.r), &sink).message(), c.want);
    EXPECT_EQ(buf->kept(), "");
  }
}

// Writes piece into the job's pipe and reads it whole from the
// destination, which must have it before anything more is written.
void passesAtOnce(int job, int dest, const std::string& piece) {
  ASSERT_FALSE(writeAll(job, piece, "write"));
  pollfd pfd = {dest, POLLIN, 0};
  ASSERT_EQ(::poll(&pfd, 1, 10000), 1) << piece << " held back";
  std::string got(piece.size(), '\0');
  ASSERT_EQ(::read(dest, got.data(), got.size()),
            static_cast<ssize_t>(got.size()));
  EXPECT_EQ(got, piece);
}

TEST_P(RelayTo, EachByteArrivesBeforeTheNextIsWritten) {
  // A relay that waited for more before passing bytes on would leave this
  // job waiting for its own byte forever.
  for (Dest& dest : pipeAndSocket()) {
    SCOPED_TRACE(dest.name);
    Pipe job = makePipe();
    auto buf = std::make_shared<CaptureBuffer>();
    Tee sink({FdSink(dest.w.get(), "/dev/stdout"), buf});
    Error err;
    std::thread t([&] { err = relay(std::move(job.r), &sink); });
    std::string sent;
    for (int i = 0; i < 50; i++) {
      std::string byte(1, static_cast<char>('a' + i % 26));
      ASSERT_NO_FATAL_FAILURE(passesAtOnce(job.w.get(), dest.r.get(), byte))
          << "byte " << i;
      sent += byte;
    }
    job.w.reset();
    t.join();
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(buf->kept(), sent);
  }
}

TEST_P(RelayTo, NonBlockingPipeTakesEveryChunk) {
  // tee(2) into a non-blocking pipe no longer waits for the job's bytes:
  // a relay that took its "try again" for a failed write would end at the
  // first moment the job had nothing to say. Each line waits until the one
  // before has arrived, so the job's pipe runs empty in between.
  for (bool midway : {false, true}) {
    SCOPED_TRACE(midway ? "made non-blocking midway" : "non-blocking");
    Pipe job = makePipe(), dest = makePipe();
    auto nonBlocking = [&] {
      ASSERT_EQ(::fcntl(dest.w.get(), F_SETFL, O_NONBLOCK), 0);
    };
    if (!midway) nonBlocking();
    auto buf = std::make_shared<CaptureBuffer>();
    Tee sink({FdSink(dest.w.get(), "/dev/stdout"), buf});
    Error err;
    std::thread t([&] { err = relay(std::move(job.r), &sink); });
    std::string sent;
    for (int i = 0; i < 5; i++) {
      if (midway && i == 2) nonBlocking();
      std::string line = "line " + std::to_string(i) + "\n";
      ASSERT_NO_FATAL_FAILURE(passesAtOnce(job.w.get(), dest.r.get(), line));
      sent += line;
    }
    job.w.reset();
    t.join();
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(buf->kept(), sent);
  }
}

TEST_P(RelayTo, NoDescriptorLeftForItsPipes) {
  // The capture buffer's pipe needs two descriptors and its /dev/null one,
  // the relay's own pipe, where the destination is no pipe, two more: with
  // fewer left, the bytes are read and written instead, and every one of
  // them still arrives.
  const std::string data = pattern(0, 100000);
  // The first round keeps the limit: UBSan checks a dynamic type on its
  // first sight through a pipe of its own, which it cannot make once the
  // descriptors are gone, and would report a sound object as broken.
  for (int spare : {-1, 0, 1, 2, 3, 4, 5})
    for (Dest& dest : pipeAndSocket()) {
      SCOPED_TRACE(std::string(dest.name) + ", " + std::to_string(spare) +
                   " spare");
      Pipe job = makePipe();
      Collector reader(std::move(dest.r));
      auto buf = std::make_shared<CaptureBuffer>();
      Tee sink({FdSink(dest.w.get(), "/dev/stdout"), buf});
      std::thread job_writes = feed(std::move(job.w), data);

      // Every number below the limit taken but spare of them.
      Fd filler(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      std::set<int> open = openFdsNow();
      std::vector<Fd> holes;
      for (int fd = 0; fd < *open.rbegin(); fd++)
        if (!open.count(fd))
          holes.emplace_back(::fcntl(filler.get(), F_DUPFD_CLOEXEC, fd));
      rlimit old{}, low{};
      ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
      low = old;
      if (spare >= 0)
        low.rlim_cur = static_cast<rlim_t>(*open.rbegin() + 1 + spare);
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
      Error err = relay(std::move(job.r), &sink);
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);

      job_writes.join();
      EXPECT_FALSE(err) << err.message();
      dest.w.reset();
      EXPECT_TRUE(reader.finish() == data) << "not passed through whole";
      EXPECT_EQ(buf->kept(), tail(data));
    }
}

TEST_P(RelayTo, OneGibibyteThroughAPipeKeepsItsTail) {
  // Blocks of 1 MiB, each marked with its number, so lost, doubled or
  // swapped chunks change the bytes.
  constexpr size_t kBlock = 1 << 20, kBlocks = 1024;
  const std::string base = pattern(0, kBlock);
  auto block = [&](size_t i, std::string& b) {
    if (b.empty()) b = base;
    std::memcpy(b.data(), &i, sizeof i);
  };

  Pipe job = makePipe(), dest = makePipe();
  auto buf = std::make_shared<CaptureBuffer>();
  Tee sink({FdSink(dest.w.get(), "/dev/stdout"), buf});
  std::thread job_writes([&, w = std::move(job.w)] {
    std::string b;
    for (size_t i = 0; i < kBlocks; i++) {
      block(i, b);
      ASSERT_FALSE(writeAll(w.get(), b, "write"));
    }
  });
  Error err;
  std::thread t([&] {
    err = relay(std::move(job.r), &sink);
    dest.w.reset();
  });

  size_t off = 0;
  bool same = true;
  std::string want;
  std::vector<char> got(1 << 16);
  for (;;) {
    ssize_t n = ::read(dest.r.get(), got.data(), got.size());
    ASSERT_GE(n, 0);
    if (n == 0) break;
    for (size_t i = 0; i < static_cast<size_t>(n);) {
      if (off % kBlock == 0) block(off / kBlock, want);
      size_t k = std::min(static_cast<size_t>(n) - i, kBlock - off % kBlock);
      same = same && off / kBlock < kBlocks &&
             std::memcmp(got.data() + i, want.data() + off % kBlock, k) == 0;
      i += k;
      off += k;
    }
  }
  job_writes.join();
  t.join();
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(off, kBlock * kBlocks);
  EXPECT_TRUE(same) << "not passed through whole";
  EXPECT_TRUE(buf->kept() == tail(base)) << "a wrong tail";
}

}  // namespace
}  // namespace ping
