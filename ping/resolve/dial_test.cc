/*
 * Tests attemptTime against a table of shares, and dial against real listeners on IPv4 and IPv6
 * loopback. A Listener either takes connections into its queue or, with full set, fills the queue
 * with its own connections so that further attempts go unanswered. The tests check which peer dial
 * reached, the error it gave, and how long it took.
 */
#include "ping/resolve/dial.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

namespace ping {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

TEST(Dial, EachAttemptGetsAnEqualShareButAtLeastTwoSeconds) {
  const struct {
    milliseconds remaining;
    size_t left;
    milliseconds want;
  } cases[] = {
      {seconds(30), 1, seconds(30)},
      {seconds(30), 2, seconds(15)},
      {seconds(30), 3, seconds(10)},
      {seconds(30), 20, seconds(2)},  // 1.5 s would be too short
      {seconds(10), 4, milliseconds(2500)},
      {seconds(10), 5, seconds(2)},
      {seconds(10), 6, seconds(2)},
      {milliseconds(1500), 3, milliseconds(1500)},  // never past the end
      {milliseconds(1500), 1, milliseconds(1500)},
      {milliseconds(0), 2, milliseconds(0)},
  };
  for (const auto& c : cases) {
    // Names the failing row by its remaining time and count.
    SCOPED_TRACE(std::to_string(c.remaining.count()) + " ms, " +
                 std::to_string(c.left) + " left");
    EXPECT_EQ(attemptTime(c.remaining, c.left), c.want);
  }
}

// A TCP listener on a loopback address; with full set, its queue is kept
// full so that further connection attempts are never answered.
class Listener {
 public:
  // Port 0 lets the system choose; the chosen port is read back into port_.
  Listener(const char* addr, uint16_t port, bool full = false) {
    IpAddr a = *parseIp(addr);
    fd_.reset(::socket(a.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int on = 1;
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage sa;
    socklen_t len;
    toSockaddr(a, port, sa, len);
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&sa), len) != 0 ||
        ::listen(fd_.get(), 0) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
      ADD_FAILURE() << "listen on " << addr << ": " << errno;
    // fromSockaddr writes the bound port through its second argument.
    fromSockaddr(reinterpret_cast<sockaddr*>(&sa), &port_);
    // Four pending connections against a queue of length 0, kept open in held_ for the Listener's
    // life.
    for (int i = 0; full && i < 4; i++) {
      Fd c(::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      toSockaddr(a, port_, sa, len);
      (void)::connect(c.get(), reinterpret_cast<sockaddr*>(&sa), len);
      held_.push_back(std::move(c));
    }
  }
  uint16_t port() const { return port_; }

 private:
  Fd fd_;
  uint16_t port_ = 0;
  std::vector<Fd> held_;
};

std::vector<IpAddr> ips(std::initializer_list<const char*> list) {
  std::vector<IpAddr> out;
  for (const char* s : list) out.push_back(*parseIp(s));
  return out;
}

// Gives "" when getpeername fails, as on an unconnected socket.
std::string peer(const Fd& fd) {
  sockaddr_storage sa;
  socklen_t len = sizeof sa;
  if (::getpeername(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    return "";
  return fromSockaddr(reinterpret_cast<sockaddr*>(&sa), nullptr)->str();
}

TEST(Dial, TriesTheAddressesInOrder) {
  Listener srv("127.0.0.1", 0);
  auto deadline = steady_clock::now() + seconds(10);
  Fd fd;
  // Nothing listens on 127.0.0.2: refused at once, and the next is tried.
  ASSERT_FALSE(dial(ips({"127.0.0.2", "127.0.0.1"}), srv.port(), deadline, fd));
  EXPECT_EQ(peer(fd), "127.0.0.1");
  EXPECT_TRUE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC);

  Error err = dial(ips({"127.0.0.2", "127.0.0.3"}), srv.port(), deadline, fd);
  EXPECT_EQ(err.message(), "connect: connection refused");
  EXPECT_EQ(SysErrno(err), ECONNREFUSED);
}

TEST(Dial, OtherFamilyJoinsWhenThePreferredOneDoesNotAnswer) {
  Listener silent("127.0.0.1", 0, true);
  // The same port number on ::1, so a single port serves both families.
  Listener srv("::1", silent.port());
  Fd fd;
  auto t0 = steady_clock::now();
  ASSERT_FALSE(
      dial(ips({"127.0.0.1", "::1"}), srv.port(), t0 + seconds(10), fd));
  EXPECT_EQ(peer(fd), "::1");
  // The winner could not start before the 300 ms fallback delay.
  EXPECT_GE(steady_clock::now() - t0, milliseconds(300));
}

TEST(Dial, OtherFamilyStartsAtOnceWhenThePreferredOneFailed) {
  Listener srv("127.0.0.1", 0);
  Fd fd;
  // Nothing listens on ::1 at that port: refused, and IPv4 need not wait.
  auto t0 = steady_clock::now();
  ASSERT_FALSE(
      dial(ips({"::1", "127.0.0.1"}), srv.port(), t0 + seconds(10), fd));
  EXPECT_EQ(peer(fd), "127.0.0.1");
  // Finishing under 300 ms shows the fallback wait was skipped.
  EXPECT_LT(steady_clock::now() - t0, milliseconds(300));
}

TEST(Dial, DeadlineEndsTheAttempts) {
  Listener silent("127.0.0.1", 0, true);
  Fd fd;
  // The 200 ms deadline comes long before the 2 s floor, so the deadline check at the top of
  // dial's loop ends it.
  Error err = dial(ips({"127.0.0.1"}), silent.port(),
                   steady_clock::now() + milliseconds(200), fd);
  EXPECT_EQ(err.message(), "connect: connection timed out");
  // out is left empty when dial fails.
  EXPECT_FALSE(fd);
}

}  // namespace
}  // namespace ping
