#include "ping/run/capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace ping {
namespace {

TEST(Tee, SplicesTeesInOrder) {
  std::string log;
  auto a = std::make_shared<TestSink>("a", &log);
  auto b = std::make_shared<TestSink>("b", &log);
  auto c = std::make_shared<TestSink>("c", &log);
  auto inner = std::make_shared<Tee>(std::vector<std::shared_ptr<Sink>>{a, b});
  Tee t({inner, c});
  ASSERT_EQ(t.members().size(), 3u);
  EXPECT_EQ(t.members()[0], a);
  EXPECT_EQ(t.members()[1], b);
  EXPECT_EQ(t.members()[2], c);

  size_t n = 0;
  EXPECT_FALSE(t.Write("xy", n));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(log, "a:xy;b:xy;c:xy;");
}

TEST(Tee, StopsAtTheFirstMemberThatFails) {
  const Error boom = Error::New("boom");
  const struct {
    const char* name;
    Error fail;
    size_t take;
    const char* want;
  } cases[] = {
      {"error", boom, SIZE_MAX, "boom"},
      {"short", Error(), 1, "short write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log;
    auto a = std::make_shared<TestSink>("a", &log);
    auto b = std::make_shared<TestSink>("b", &log);
    auto last = std::make_shared<TestSink>("c", &log);
    b->fail = c.fail;
    b->take = c.take;
    Tee t({a, b, last});
    size_t n = 0;
    Error err = t.Write("xyz", n);
    EXPECT_EQ(err.message(), c.want);
    if (c.fail) {
      EXPECT_EQ(err, c.fail);
    }
    EXPECT_LT(n, 3u);
    EXPECT_EQ(log, "a:xyz;b:xyz;");
  }
}

std::string readAll(Source& src, size_t piece) {
  std::string out;
  std::vector<char> b(piece);
  for (;;) {
    size_t n = 0;
    EXPECT_FALSE(src.Read(b, n));
    if (n == 0) return out;
    out.append(b.data(), n);
  }
}

// How chunks reach the capture buffer under test: written from memory, or
// moved in from a pipe (take), while it keeps its bytes in its ring or in a
// kernel pipe.
struct Way {
  const char* name;
  bool inPipe;
  bool fromPipe;
  friend void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }
};

class CaptureWays : public ::testing::TestWithParam<Way> {
 protected:
  void SetUp() override {
    if (GetParam().inPipe) {
      ASSERT_TRUE(buf.holdInPipe());
    }
  }
  CaptureBuffer buf;
};

INSTANTIATE_TEST_SUITE_P(, CaptureWays,
                         ::testing::Values(Way{"RingWrite", false, false},
                                           Way{"RingTake", false, true},
                                           Way{"PipeWrite", true, false},
                                           Way{"PipeTake", true, true}),
                         [](const auto& info) { return info.param.name; });

// Appends whole chunks to a capture buffer the way the test runs: Write, or
// take from a pipe of its own. Each append is expected to succeed.
class Appender {
 public:
  Appender(CaptureBuffer& buf, bool fromPipe) : buf_(buf) {
    if (!fromPipe) return;
    int p[2];
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    r_.reset(p[0]);
    w_.reset(p[1]);
  }

  // chunk must fit in a pipe: 64 KiB.
  void operator()(std::string_view chunk) {
    if (!w_) {
      size_t n = 0;
      EXPECT_FALSE(buf_.Write(chunk, n));
      EXPECT_EQ(n, chunk.size());
      return;
    }
    EXPECT_FALSE(writeAll(w_.get(), chunk, "write"));
    Error err = buf_.take(r_.get(), chunk.size());
    EXPECT_FALSE(err) << err.message();
  }

 private:
  CaptureBuffer& buf_;
  Fd r_, w_;
};

TEST_P(CaptureWays, KeepsTheLastTenThousandBytes) {
  const struct {
    const char* name;
    std::vector<size_t> chunks;
  } cases[] = {
      {"nothing", {}},
      {"three bytes", {3}},
      {"exactly the limit", {10000}},
      {"one over in one chunk", {10001}},
      {"one over across chunks", {9999, 2}},
      {"25000 in one chunk", {25000}},
      {"wrapping chunks", {7000, 7000, 7000}},
      {"relay-sized chunks", {32768, 32768, 5, 32768}},
      // Old bytes dropped to make room just before the last chunk.
      {"chunks under the limit", std::vector<size_t>(4, 9000)},
      {"smaller chunks under the limit", std::vector<size_t>(7, 5000)},
      // A slot of the pipe each, far more of them than the pipe has.
      {"one byte at a time", std::vector<size_t>(12000, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureBuffer fresh;
    if (GetParam().inPipe) {
      ASSERT_TRUE(fresh.holdInPipe());
    }
    Appender append(fresh, GetParam().fromPipe);
    size_t total = 0;
    for (size_t len : c.chunks) {
      append(pattern(total, len));
      total += len;
    }
    size_t kept = std::min<size_t>(total, 10000);
    EXPECT_EQ(readAll(fresh, 333), pattern(total - kept, kept));
  }
}

TEST_P(CaptureWays, ConcurrentWritesLandWhole) {
  // 100-byte chunks divide the limit, so the tail is made of whole chunks
  // exactly when no write was split or interleaved.
  auto writer = [&](char c) {
    Appender append(buf, GetParam().fromPipe);
    std::string chunk(100, c);
    for (int i = 0; i < 2000; i++) append(chunk);
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  std::string got = readAll(buf, 4096);
  ASSERT_EQ(got.size(), 10000u);
  for (size_t i = 0; i < got.size(); i += 100) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got.substr(i, 100), std::string(100, got[i]));
  }
}

TEST(CaptureBuffer, KeepsEveryByteBetweenRingAndPipe) {
  CaptureBuffer buf;
  Appender write(buf, false), take(buf, true);
  write(pattern(0, 6000));
  ASSERT_TRUE(buf.holdInPipe());  // what the ring held goes along
  take(pattern(6000, 6000));
  std::vector<char> b(100);
  size_t n = 0;
  EXPECT_FALSE(buf.Read(b, n));  // the bytes come back from the pipe
  ASSERT_EQ(n, 100u);
  EXPECT_EQ(std::string(b.data(), n), pattern(2000, 100));
  EXPECT_EQ(buf.kept(), pattern(2000, 10000));
  take(pattern(12000, 50));  // copied into the ring now
  ASSERT_TRUE(buf.holdInPipe());
  write(pattern(12050, 50));
  EXPECT_EQ(buf.kept(), pattern(2100, 10000));
  EXPECT_EQ(readAll(buf, 333), pattern(2100, 10000));
}

}  // namespace
}  // namespace ping
