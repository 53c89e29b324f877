#include "ping/run/capture.h"

#include <gtest/gtest.h>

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

// Byte i of everything written: no period of 10000 hides a misplaced tail.
std::string pattern(size_t from, size_t len) {
  std::string s(len, '\0');
  for (size_t i = 0; i < len; i++) s[i] = static_cast<char>((from + i) % 251);
  return s;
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

TEST(CaptureBuffer, KeepsTheLastTenThousandBytes) {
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureBuffer buf;
    size_t total = 0;
    for (size_t len : c.chunks) {
      size_t n = 0;
      EXPECT_FALSE(buf.Write(pattern(total, len), n));
      EXPECT_EQ(n, len);
      total += len;
    }
    size_t kept = std::min<size_t>(total, 10000);
    EXPECT_EQ(readAll(buf, 333), pattern(total - kept, kept));
  }
}

TEST(CaptureBuffer, ConcurrentWritesLandWhole) {
  CaptureBuffer buf;
  // 100-byte chunks divide the limit, so the tail is made of whole chunks
  // exactly when no write was split or interleaved.
  auto writer = [&](char c) {
    std::string chunk(100, c);
    for (int i = 0; i < 2000; i++) {
      size_t n;
      (void)buf.Write(chunk, n);
    }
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

}  // namespace
}  // namespace ping
